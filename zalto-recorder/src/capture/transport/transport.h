#pragma once
// The capture transport: the producer callback that converts each captured block to f32 with
// the session's channel selection and writes it into the CaptureRing on the platform's
// real-time thread, the stream error callback beside it, and the consumer step that the
// delivery thread drains the ring with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "capture/engine/capture_shared.h"
#include "capture/transport/capture_ring.h"
#include "capture/transport/convert.h"
#include "zalto_recorder/recorder_backend_error.h"

namespace zalto::recorder {

// One captured block: `count` interleaved samples (frames × channels) at `data`, aligned for
// the encoding's container.
struct InputSamples {
  SampleEncoding encoding = SampleEncoding::F32;
  const void* data = nullptr;
  std::size_t count = 0;
};

// What one captured frame becomes in the ring.
struct ChannelSelection {
  enum class Mode : std::uint16_t { All = 0, Average = 1, Channel = 2 };
  Mode mode = Mode::All;
  std::uint16_t channel = 0;  // Channel only, numbered from 0
};

// Ring samples per frame: the device's channels for All, else 1.
std::size_t slots_per_frame(ChannelSelection selection, std::size_t channels);

// The producer: called by the platform's capture thread for every packet, in capture order,
// never concurrently with itself. Takes no lock, allocates nothing, makes no system call.
class InputDataCallback {
 public:
  InputDataCallback(ChannelSelection selection, RingProducer producer,
                    std::shared_ptr<CaptureShared> shared, std::uint16_t channels);

  void operator()(const InputSamples& block) noexcept;

 private:
  void write_frames(const InputSamples& block, std::size_t frames,
                    RingRegion<float> region) noexcept;

  ChannelSelection::Mode mode_;
  std::uint16_t channel_;
  RingProducer producer_;
  std::shared_ptr<CaptureShared> shared_;
  std::uint16_t channels_;
  std::size_t slots_;
  ConvertPath path_;  // the CPU's widest, found once per stream
};

// Hands a stream error to the device thread (as DeviceCommand::StreamError); returns false
// when the device thread is gone.
using StreamErrorForward = std::function<bool(RecorderBackendError)>;

// Called by the same capture thread when the stream reports a problem: overruns are counted
// once audio flows, overruns and refused real-time scheduling go no further, the rest is
// forwarded.
class StreamErrorCallback {
 public:
  StreamErrorCallback(StreamErrorForward forward, std::shared_ptr<CaptureShared> shared);

  void operator()(RecorderBackendError report);

 private:
  StreamErrorForward forward_;
  std::shared_ptr<CaptureShared> shared_;
};

// The pipeline's input step: receives the drained samples, one contiguous piece at a time.
class RingInput {
 public:
  virtual void take(std::span<const float> samples, bool discard) = 0;

 protected:
  ~RingInput() = default;
};

// The delivery side of the transport: the consumer end and the per-call cap.
struct RingDrain {
  RingConsumer consumer;
  std::size_t slots_per_frame = 1;
  std::size_t cap = 1;  // samples per call: drain_batch(device rate, slots)
  std::shared_ptr<CaptureShared> shared;
};

// About 50 ms of device audio: max(1, rate / 20) frames × slots, in samples.
std::size_t drain_batch(std::uint32_t device_rate, std::size_t slots_per_frame);

// Beats the delivery heartbeat, then takes min(limit, cap, ready) samples rounded down to
// whole frames and hands them to `input` (two pieces when the region wraps). Returns the
// samples taken.
std::size_t drain_ring(RingDrain& drain, bool discard, std::size_t limit, RingInput& input);

// The session's ring: two seconds of device audio in the ring's layout
// (2 × device rate × slots samples), every page written once before the stream starts.
std::pair<RingProducer, RingConsumer> make_capture_ring(std::uint32_t device_rate,
                                                        std::size_t slots_per_frame);

}  // namespace zalto::recorder
