#pragma once
// The device thread after a successful open: it owns the platform stream, executes the
// stream commands, and every tick checks that the producer keeps running, that the delivery
// thread keeps turning and that the process was not suspended inside a recording. The first
// failure releases the stream and reaches the application's handler once.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "backend/backend.h"
#include "capture/engine/capture_shared.h"
#include "capture/engine/channel.h"
#include "capture/engine/device_command.h"
#include "core/thread/thread.h"
#include "zalto_recorder/recorder.h"

namespace zalto::recorder {

inline constexpr std::string_view kWatchdogTarget = "zalto_recorder::capture::watchdog";

struct SupervisionContext {
  std::unique_ptr<ActiveCapture> stream;
  OnFailure on_failure;
  std::shared_ptr<CaptureShared> shared;
  std::shared_ptr<RecorderBackend> backend;  // asked about the permission of a lost device
  Receiver<DeviceCommand> commands;
  CaptureBounds bounds;
  noru::ThreadFactory* threads = nullptr;  // for the failure notification
  noru::Clock::time_point process_epoch;
  Sender<Unit> device_done;  // dropped last: tells close the stream is gone
};

// Runs until Shutdown or until every command sender is gone. A fault inside is caught: it
// latches Processing, releases the stream and reports the failure.
void run_supervision(SupervisionContext context);

// The suspension test shared by the watchdog and the stop: the gap since the last tick, and
// whether it is a suspension that fell into a running recording, which it latches as Stalled
// under the tick's lock. `update_tick` stores now as the last tick (the watchdog does, the
// stop does not).
struct Suspension {
  noru::Clock::duration gap{};
  noru::Clock::duration elapsed{};  // now - the last tick's instant
  bool suspended = false;
  bool into_recording = false;
};
Suspension check_suspension(CaptureShared& shared, noru::Clock::time_point process_epoch,
                            noru::Clock::duration stall_timeout, bool update_tick);

}  // namespace zalto::recorder
