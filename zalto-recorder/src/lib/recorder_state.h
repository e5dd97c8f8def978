#pragma once
// What a Recorder holds: the ends of the session's channels, its threads, its shared record
// and its two small states.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "backend/backend.h"
#include "capture/delivery/delivery.h"
#include "capture/engine/capture_shared.h"
#include "capture/engine/channel.h"
#include "capture/engine/pipeline.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "zalto_recorder/recorder.h"

namespace zalto::recorder::detail {

enum class RecordingState : std::uint8_t { Idle = 0, Recording = 1, Stopping = 2 };

// Taken once by close.
struct Workers {
  Receiver<Unit> device_done;
  Receiver<Unit> delivery_done;
  Sender<DeviceCommand> device_commands;
  noru::Thread device_thread;
  noru::Thread delivery_thread;
};

struct RecorderState {
  Sender<DeliveryCommand> delivery_commands;
  StreamDescription description;
  CaptureBounds bounds;
  std::shared_ptr<CaptureShared> shared;
  std::shared_ptr<RecorderBackend> backend;
  std::shared_ptr<SetOnce<std::thread::id>> delivery_thread_id;
  noru::Guarded<std::optional<Workers>> workers;
  bool pause_when_idle = false;
  noru::Guarded<RecordingState> recording_state{RecordingState::Idle};
  noru::Clock::time_point process_epoch;
};

}  // namespace zalto::recorder::detail
