/*
 * Moves captured audio from the platform's capture thread to the delivery thread through a ring of
 * f32 samples. For each block the producer callback works out how many whole frames fit, converts
 * them straight into the ring, publishes them and counts the rest as dropped. The draining side
 * reads up to one batch, hands it to its input and then releases the slots. Outside the ring the
 * two sides share only the atomics in CaptureShared. The ring is created with its memory already
 * written, before either side uses it.
 */
#include "capture/transport/transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "core/log/log.h"

namespace zalto::recorder {
namespace {

constexpr std::string_view kTransportTarget = "zalto_recorder::capture::transport";

}  // namespace

std::size_t slots_per_frame(ChannelSelection selection, std::size_t channels) {
  return selection.mode == ChannelSelection::Mode::All ? channels : 1;
}

InputDataCallback::InputDataCallback(ChannelSelection selection, RingProducer producer,
                                     std::shared_ptr<CaptureShared> shared, std::uint16_t channels)
    : mode_(selection.mode),
      channel_(selection.channel),
      producer_(std::move(producer)),
      shared_(std::move(shared)),
      channels_(channels),
      slots_(slots_per_frame(selection, channels)),
      path_(best_convert_path()) {}

// A block without one whole frame leaves callback_count alone. When room is short, the start of
// the block is kept and its tail is lost: of 480 frames with room for 300, 300 are written and 180
// go to dropped_frames.
void InputDataCallback::operator()(const InputSamples& block) noexcept {
  CaptureShared& shared = *shared_;
  const std::size_t frames = block.count / channels_;
  if (frames >= 1) shared.callback_count.fetch_add(1, std::memory_order_relaxed);
  // Both flags are needed to leave early. A block that finds only the stop request is still
  // written, and the end of that call sets stop_point_reached, so it is the later blocks that are
  // discarded.
  if (shared.stop_requested.load(std::memory_order_acquire) &&
      shared.stop_point_reached.load(std::memory_order_acquire))
    return;

  const std::size_t fit = producer_.free_slots() / slots_;
  const std::size_t n = std::min(fit, frames);
  if (n > 0) {
    auto region = producer_.write_region(n * slots_);
    if (!region)
      noru::log::fatal(kTransportTarget, "the producer just reported this many writable slots");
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
    // A slot is one sample in this mode, so head is also the source offset of the second piece:
    // with head 100 in I16 that piece starts 200 bytes in.
    const std::size_t head = region.first.size();
    convert_samples(block.encoding, block.data, head, region.first.data(), path_);
    if (!region.second.empty()) {
      const auto* bytes =
          static_cast<const std::byte*>(block.data) + head * sample_bytes(block.encoding);
      convert_samples(block.encoding, bytes, region.second.size(), region.second.data(), path_);
    }
    return;
  }
  const std::size_t head = region.first.size();  // one slot per frame
  auto reduce = [&](std::size_t first_frame, std::size_t count, float* dst) {
    if (mode_ == ChannelSelection::Mode::Average)
      average_frames(block.encoding, block.data, first_frame, count, channels_, dst, path_);
    else
      pick_channel(block.encoding, block.data, first_frame, count, channels_, channel_, dst, path_);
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
  // At 48000 Hz with 2 slots this is 2400 frames, or 4800 samples. A rate below 20 divides to
  // zero, and the floor of one frame keeps a drain able to move.
  return std::max<std::size_t>(1, device_rate / 20) * slots_per_frame;
}

std::size_t drain_ring(RingDrain& drain, bool discard, std::size_t limit, RingInput& input) {
  // Beats before the ring is looked at, so an empty ring still counts as progress for the
  // supervisor.
  drain.shared->delivery_heartbeat.fetch_add(1, std::memory_order_relaxed);
  const std::size_t ready = drain.consumer.ready_slots();
  std::size_t n = std::min({limit, drain.cap, ready});
  // With 2 slots per frame and 777 ready, 776 are taken and the odd one waits for the next call.
  n -= n % drain.slots_per_frame;
  if (n == 0) return 0;
  auto region = drain.consumer.read_region(n);
  if (!region) noru::log::fatal(kTransportTarget, "reported audio ring slots must be readable");
  input.take(region->first, discard);
  if (!region->second.empty()) input.take(region->second, discard);
  // Released only after both pieces are taken, since the producer may overwrite the slots from
  // here on.
  drain.consumer.release(n);
  return n;
}

std::pair<RingProducer, RingConsumer> make_capture_ring(std::uint32_t device_rate,
                                                        std::size_t slots_per_frame) {
  // At 48000 Hz with 2 slots this is 192000 samples. The cast makes the product size_t arithmetic,
  // and the slots factor keeps the capacity a whole number of frames.
  const std::size_t capacity = 2 * static_cast<std::size_t>(device_rate) * slots_per_frame;
  auto [producer, consumer] = make_ring(capacity);
  // Every page written once now, so the first real-time writes fault nothing in.
  producer.free_slots();
  auto write = producer.write_region(capacity);
  if (!write) noru::log::fatal(kTransportTarget, "new audio ring has its full capacity available");
  std::fill(write->first.begin(), write->first.end(), 0.0f);
  std::fill(write->second.begin(), write->second.end(), 0.0f);
  // Publishing and then releasing the full capacity brings both positions level again, so the ring
  // is handed out empty.
  producer.publish(capacity);
  consumer.ready_slots();
  if (!consumer.read_region(capacity))
    noru::log::fatal(kTransportTarget, "pre-filled audio ring is readable");
  consumer.release(capacity);
  producer.free_slots();  // the producer's copy of the read position is current again
  return {std::move(producer), std::move(consumer)};
}

}  // namespace zalto::recorder
