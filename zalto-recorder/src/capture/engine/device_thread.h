#pragma once
// The device thread's start-up: open the pipeline, hand the result to the opener under the
// open handshake, then supervise. An opener that gave up leaves a late stream to be released
// here.

#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "backend/backend.h"
#include "capture/engine/capture_shared.h"
#include "capture/engine/channel.h"
#include "capture/engine/pipeline.h"
#include "core/sync/guarded.h"
#include "zalto_recorder/recorder.h"

namespace zalto::recorder {

// Shared by the opener and the device thread only; held only to read or write the state and,
// on the device side, around the send of the result.
enum class OpenHandshake : std::uint8_t { Waiting = 0, Delivered = 1, Abandoned = 2 };

// What the opener receives; the stream itself stays on the device thread.
struct OpenSuccess {
  StreamDescription description;
  CapturePipeline pipeline;
};
using OpenResult = tl::expected<OpenSuccess, RecorderError>;

struct DeviceThreadContext {
  RecorderConfig config;
  std::shared_ptr<RecorderBackend> backend;
  std::shared_ptr<CaptureShared> shared;
  Receiver<DeviceCommand> commands;
  Sender<DeviceCommand> stream_commands;  // goes into the stream's error callback
  Sender<OpenResult> open_result;
  std::shared_ptr<noru::Guarded<OpenHandshake>> handshake;
  Sender<Unit> device_done;
  CaptureBounds bounds;
  noru::ThreadFactory* threads = nullptr;
  noru::Clock::time_point process_epoch;
  OnFailure on_failure;
  std::shared_ptr<ConverterDesigns> converter_designs;  // may be null
};

// The thread body. A fault during the open ends the thread without a result.
void run_device_thread(DeviceThreadContext context);

}  // namespace zalto::recorder
