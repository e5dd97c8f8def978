#include "capture/transport/transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "core/log/log.h"

namespace zalto::recorder {
namespace {

constexpr std::string_view kTarget = "zalto_recorder::capture::transport";

// One encoding: its container and its exact conversion to f32.
template <class Container, class Convert>
struct Encoding {
  using T = Container;
  static float f(T x) { return Convert{}(x); }
};

struct FromU8 {
  float operator()(std::uint8_t x) const {
    return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80u)) * 0x1p-7f;
  }
};
struct FromI8 {
  float operator()(std::int8_t x) const { return static_cast<float>(x) * 0x1p-7f; }
};
struct FromU16 {
  float operator()(std::uint16_t x) const {
    return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000u)) * 0x1p-15f;
  }
};
struct FromI16 {
  float operator()(std::int16_t x) const { return static_cast<float>(x) * 0x1p-15f; }
};
struct FromU24 {
  float operator()(std::uint32_t x) const {
    return static_cast<float>(static_cast<std::int32_t>(x - 8388608u)) * 0x1p-23f;
  }
};
struct FromI24 {
  float operator()(std::int32_t x) const { return static_cast<float>(x) * 0x1p-23f; }
};
struct FromU32 {
  float operator()(std::uint32_t x) const {
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * 0x1p-31f;
  }
};
struct FromI32 {
  float operator()(std::int32_t x) const { return static_cast<float>(x) * 0x1p-31f; }
};
struct FromU64 {
  float operator()(std::uint64_t x) const {
    return static_cast<float>(static_cast<std::int64_t>(x ^ 0x8000000000000000u)) * 0x1p-63f;
  }
};
struct FromI64 {
  float operator()(std::int64_t x) const { return static_cast<float>(x) * 0x1p-63f; }
};
struct FromF32 {
  float operator()(float x) const { return x; }
};
struct FromF64 {
  float operator()(double x) const { return static_cast<float>(x); }
};

// Calls `f` with the encoding's descriptor, so each loop below is compiled per container.
template <class F>
void with_encoding(SampleEncoding encoding, F&& f) {
  switch (encoding) {
    case SampleEncoding::U8: return f(Encoding<std::uint8_t, FromU8>{});
    case SampleEncoding::I8: return f(Encoding<std::int8_t, FromI8>{});
    case SampleEncoding::U16: return f(Encoding<std::uint16_t, FromU16>{});
    case SampleEncoding::I16: return f(Encoding<std::int16_t, FromI16>{});
    case SampleEncoding::U24: return f(Encoding<std::uint32_t, FromU24>{});
    case SampleEncoding::I24: return f(Encoding<std::int32_t, FromI24>{});
    case SampleEncoding::U32: return f(Encoding<std::uint32_t, FromU32>{});
    case SampleEncoding::I32: return f(Encoding<std::int32_t, FromI32>{});
    case SampleEncoding::U64: return f(Encoding<std::uint64_t, FromU64>{});
    case SampleEncoding::I64: return f(Encoding<std::int64_t, FromI64>{});
    case SampleEncoding::F32: return f(Encoding<float, FromF32>{});
    case SampleEncoding::F64: return f(Encoding<double, FromF64>{});
  }
}

// Plain loops over contiguous memory: the compiler vectorises them (see CMakeLists.txt for the
// cost model) wherever the target has the conversion.
template <class E>
void convert_run(const typename E::T* __restrict src, std::size_t n, float* __restrict dst) {
  if constexpr (std::is_same_v<typename E::T, float>) {
    std::memcpy(dst, src, n * sizeof(float));
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = E::f(src[i]);
  }
}

template <class E>
void average_run(const typename E::T* __restrict src, std::size_t frames, std::size_t channels,
                 float* __restrict dst) {
  const float divisor = static_cast<float>(channels);
  if (channels == 2) {  // the common stereo case, without the inner loop
    for (std::size_t i = 0; i < frames; ++i)
      dst[i] = (0.0f + E::f(src[2 * i]) + E::f(src[2 * i + 1])) / divisor;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += E::f(src[i * channels + c]);
    dst[i] = sum / divisor;
  }
}

template <class E>
void pick_run(const typename E::T* __restrict src, std::size_t frames, std::size_t channels,
              float* __restrict dst) {
  for (std::size_t i = 0; i < frames; ++i) dst[i] = E::f(src[i * channels]);
}

}  // namespace

std::size_t sample_bytes(SampleEncoding encoding) {
  std::size_t bytes = 0;
  with_encoding(encoding, [&](auto e) { bytes = sizeof(typename decltype(e)::T); });
  return bytes;
}

std::size_t slots_per_frame(ChannelSelection selection, std::size_t channels) {
  return selection.mode == ChannelSelection::Mode::All ? channels : 1;
}

void convert_samples(SampleEncoding encoding, const void* src, std::size_t count, float* dst) noexcept {
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    convert_run<E>(static_cast<const typename E::T*>(src), count, dst);
  });
}

void average_frames(SampleEncoding encoding, const void* src, std::size_t first_frame,
                    std::size_t frames, std::size_t channels, float* dst) noexcept {
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    average_run<E>(static_cast<const typename E::T*>(src) + first_frame * channels, frames,
                   channels, dst);
  });
}

void pick_channel(SampleEncoding encoding, const void* src, std::size_t first_frame,
                  std::size_t frames, std::size_t channels, std::size_t channel, float* dst) noexcept {
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    pick_run<E>(static_cast<const typename E::T*>(src) + first_frame * channels + channel, frames,
                channels, dst);
  });
}

InputDataCallback::InputDataCallback(ChannelSelection selection, RingProducer producer,
                                     std::shared_ptr<CaptureShared> shared, std::uint16_t channels)
    : mode_(selection.mode),
      channel_(selection.channel),
      producer_(std::move(producer)),
      shared_(std::move(shared)),
      channels_(channels),
      slots_(slots_per_frame(selection, channels)) {}

void InputDataCallback::operator()(const InputSamples& block) noexcept {
  CaptureShared& shared = *shared_;
  const std::size_t frames = block.count / channels_;
  if (frames >= 1) shared.callback_count.fetch_add(1, std::memory_order_relaxed);
  if (shared.stop_requested.load(std::memory_order_acquire) &&
      shared.stop_point_reached.load(std::memory_order_acquire))
    return;

  const std::size_t fit = producer_.free_slots() / slots_;
  const std::size_t n = std::min(fit, frames);
  if (n > 0) {
    auto region = producer_.write_region(n * slots_);
    if (!region) noru::log::fatal(kTarget, "the producer just reported this many writable slots");
    write_frames(block, n, *region);
    producer_.publish(n * slots_);
  }
  if (fit < frames) shared.dropped_frames.fetch_add(frames - n, std::memory_order_relaxed);
  // After the publish: a consumer that sees the flag finds this block's samples.
  if (shared.stop_requested.load(std::memory_order_acquire))
    shared.stop_point_reached.store(true, std::memory_order_release);
}

void InputDataCallback::write_frames(const InputSamples& block, std::size_t frames,
                                     RingRegion<float> region) noexcept {
  // The ring's capacity and positions are whole frames, so a wrap never splits one; in All
  // mode the samples convert as one run anyway.
  if (mode_ == ChannelSelection::Mode::All) {
    const std::size_t head = region.first.size();
    convert_samples(block.encoding, block.data, head, region.first.data());
    if (!region.second.empty()) {
      const auto* bytes = static_cast<const std::byte*>(block.data) + head * sample_bytes(block.encoding);
      convert_samples(block.encoding, bytes, region.second.size(), region.second.data());
    }
    return;
  }
  const std::size_t head = region.first.size();  // one slot per frame
  auto reduce = [&](std::size_t first_frame, std::size_t count, float* dst) {
    if (mode_ == ChannelSelection::Mode::Average)
      average_frames(block.encoding, block.data, first_frame, count, channels_, dst);
    else
      pick_channel(block.encoding, block.data, first_frame, count, channels_, channel_, dst);
  };
  reduce(0, head, region.first.data());
  if (!region.second.empty()) reduce(head, frames - head, region.second.data());
}

StreamErrorCallback::StreamErrorCallback(StreamErrorForward forward,
                                         std::shared_ptr<CaptureShared> shared)
    : forward_(std::move(forward)), shared_(std::move(shared)) {}

void StreamErrorCallback::operator()(RecorderBackendError report) {
  if (report.kind == RecorderBackendErrorKind::Xrun ||
      report.kind == RecorderBackendErrorKind::RealtimeDenied) {
    // An overrun before the first audio is the stream starting up, not a loss.
    if (report.kind == RecorderBackendErrorKind::Xrun &&
        shared_->callback_count.load(std::memory_order_relaxed) > 0)
      shared_->xrun_count.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A device thread that is gone has nothing left to tell: the report is dropped.
  if (forward_) (void)forward_(std::move(report));
}

std::size_t drain_batch(std::uint32_t device_rate, std::size_t slots_per_frame) {
  return std::max<std::size_t>(1, device_rate / 20) * slots_per_frame;
}

std::size_t drain_ring(RingDrain& drain, bool discard, std::size_t limit, RingInput& input) {
  drain.shared->delivery_heartbeat.fetch_add(1, std::memory_order_relaxed);
  const std::size_t ready = drain.consumer.ready_slots();
  std::size_t n = std::min({limit, drain.cap, ready});
  n -= n % drain.slots_per_frame;
  if (n == 0) return 0;
  auto region = drain.consumer.read_region(n);
  if (!region) noru::log::fatal(kTarget, "reported audio ring slots must be readable");
  input.take(region->first, discard);
  if (!region->second.empty()) input.take(region->second, discard);
  drain.consumer.release(n);
  return n;
}

std::pair<RingProducer, RingConsumer> make_capture_ring(std::uint32_t device_rate,
                                                        std::size_t slots_per_frame) {
  const std::size_t capacity = 2 * static_cast<std::size_t>(device_rate) * slots_per_frame;
  auto [producer, consumer] = make_ring(capacity);
  // Every page written once now, so the first real-time writes fault nothing in.
  producer.free_slots();
  auto write = producer.write_region(capacity);
  if (!write) noru::log::fatal(kTarget, "new audio ring has its full capacity available");
  std::fill(write->first.begin(), write->first.end(), 0.0f);
  std::fill(write->second.begin(), write->second.end(), 0.0f);
  producer.publish(capacity);
  consumer.ready_slots();
  if (!consumer.read_region(capacity)) noru::log::fatal(kTarget, "pre-filled audio ring is readable");
  consumer.release(capacity);
  producer.free_slots();  // the producer's copy of the read position is current again
  return {std::move(producer), std::move(consumer)};
}

}  // namespace zalto::recorder
