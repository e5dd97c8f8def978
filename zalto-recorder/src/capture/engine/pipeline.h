#pragma once
// The pipeline open: the device thread's first step. It asks the back end for a stream,
// decides the shape of the delivered audio (channels, rate, chunk size), builds the
// resampler and the ring, and starts the platform stream with the transport's callbacks.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "backend/backend.h"
#include "capture/engine/capture_shared.h"
#include "capture/resampler/resampler.h"
#include "capture/transport/capture_ring.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

// What the open found and decided; the Recorder keeps it.
struct StreamDescription {
  InputDevice device;
  std::uint32_t device_rate = 0;
  std::uint16_t device_channels = 0;
  std::uint32_t delivery_rate = 0;
  std::uint16_t delivered_channels = 0;  // ring slots per frame
  std::size_t frames_per_chunk = 0;
};

// The delivery thread's half of the pipeline.
struct CapturePipeline {
  Resampler resampler;
  noru::Clock::duration stop_drain_timeout{};
  RingConsumer consumer;
  std::size_t slots_per_frame = 1;
  std::uint32_t device_rate = 0;
  std::uint32_t delivery_rate = 0;
};

// A started stream (stays with the device thread), its description and the pipeline.
struct OpenedPipeline {
  std::unique_ptr<ActiveCapture> stream;
  StreamDescription description;
  CapturePipeline pipeline;
};

// Runs on the device thread; the resampler's converter comes from `designs` when given. Sets
// the session's device identity and stream start cells; a refusal is returned, never latched,
// and leaves no stream running.
tl::expected<OpenedPipeline, RecorderError> open_capture_pipeline(
    RecorderBackend& backend, const RecorderConfig& config,
    const std::shared_ptr<CaptureShared>& shared, Sender<DeviceCommand> device_commands,
    noru::Clock::duration stop_drain_timeout, ConverterDesigns* designs = nullptr);

}  // namespace zalto::recorder
