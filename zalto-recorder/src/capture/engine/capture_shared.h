#pragma once
// The state one capture session shares between the recorder handle, the device thread, the
// delivery thread and the stream callbacks. Held by shared_ptr; every member is safe from any
// thread: counters are atomics (the real-time path touches nothing else), the cells are
// set-once, and the two instants have locks of their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "capture/engine/channel.h"
#include "capture/engine/device_command.h"
#include "core/clock/clock.h"
#include "core/sync/guarded.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

// A cell that takes its first value and keeps it; later stores are refused.
template <class T>
class SetOnce {
 public:
  // True when this call stored `value`.
  bool set(T value) {
    return cell_.with(
        [&](std::optional<T>& cell) {
          if (cell) return false;
          cell = std::move(value);
          return true;
        },
        noru::OnPoison::recover());
  }
  std::optional<T> get() const {
    return cell_.with([](const std::optional<T>& cell) { return cell; }, noru::OnPoison::recover());
  }
  bool is_set() const {
    return cell_.with([](const std::optional<T>& cell) { return cell.has_value(); },
                      noru::OnPoison::recover());
  }

 private:
  // The lock is held only to copy a value in or out.
  mutable noru::Guarded<std::optional<T>> cell_;
};

// The last supervision tick, as an instant and as the same moment since the process epoch.
struct TickClock {
  noru::Clock::time_point instant;
  std::chrono::nanoseconds since_epoch{0};
};

struct CaptureShared {
  // The tick clock starts at `clock.now()`, measured from `process_epoch`.
  CaptureShared(noru::Clock& clock, Sender<DeviceCommand> device_commands,
                noru::Clock::time_point process_epoch)
      : clock(clock),
        device_commands(std::move(device_commands)),
        tick_clock(TickClock{clock.now(), clock.now() - process_epoch}) {}
  CaptureShared(const CaptureShared&) = delete;
  CaptureShared& operator=(const CaptureShared&) = delete;

  noru::Clock& clock;  // every instant of the session comes from it
  const Sender<DeviceCommand> device_commands;

  std::atomic<std::uint64_t> dropped_frames{0};  // frames the ring had no room for
  std::atomic<std::uint64_t> callback_count{0};  // non-empty producer callbacks
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> stop_point_reached{false};
  std::atomic<std::uint64_t> delivery_heartbeat{0};
  std::atomic<std::uint64_t> xrun_count{0};

  SetOnce<RecorderError> failure;                 // the session's first failure
  SetOnce<InputDevice> device_identity;           // the opened device
  SetOnce<noru::Clock::time_point> stream_start;  // when the platform stream started

  noru::Guarded<std::optional<noru::Clock::time_point>> recording_since;
  noru::Guarded<TickClock> tick_clock;
};

}  // namespace zalto::recorder
