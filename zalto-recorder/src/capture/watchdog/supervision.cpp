/*
 * Watches a capture stream from the device thread and turns trouble into one latched failure. Each
 * pass of the loop waits for a command or the tick, then checks for a suspension, missing first
 * audio, a callback gap during a recording and a delivery thread that stopped beating, and finally
 * asks the stream itself. A check only latches its finding in the shared state; the top of the
 * next pass logs it, releases the stream and notifies the owner. The suspension check is also
 * callable on its own, and works under the tick lock.
 */
#include "capture/watchdog/supervision.h"

#include <algorithm>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "backend/error_rules.h"
#include "capture/durations.h"
#include "capture/engine/failure.h"
#include "core/log/log.h"

namespace zalto::recorder {
namespace {

using Clock = noru::Clock;

// Failures of permission, device, stream or backend log as warnings; the remaining kinds, such as
// Processing and SinkStalled, log as errors.
noru::log::Level failure_level(RecorderErrorKind kind) {
  switch (kind) {
    case RecorderErrorKind::PermissionDenied:
    case RecorderErrorKind::NoAudio:
    case RecorderErrorKind::DeviceLost:
    case RecorderErrorKind::StreamInvalidated:
    case RecorderErrorKind::Stalled:
    case RecorderErrorKind::Backend: return noru::log::Level::Warn;
    default: return noru::log::Level::Error;
  }
}

// The Stalled failure of a suspension inside a recording.
RecorderError suspension_failure(const CaptureShared& shared, Clock::duration gap,
                                 Clock::duration stall_timeout) {
  RecorderError error = capture_failure_from_engine(shared, RecorderErrorKind::Stalled);
  error.detail = fmt::format(
      "the process was suspended for {:.1f} s during a recording (system sleep?), so the audio "
      "has a gap (bound {:.1f} s)",
      seconds(gap), seconds(stall_timeout));
  return error;
}

// Keeps the reference times the timeouts are measured from. It holds references into the context,
// which must outlive it and keep its shared state while it exists.
class Supervisor {
 public:
  explicit Supervisor(SupervisionContext& context)
      : c_(context), shared_(*context.shared), clock_(context.shared->clock) {
    const Clock::time_point now = clock_.now();
    // All three references start at the present, so each timeout gets its full length from here
    // even though no callback or heartbeat has been seen.
    no_audio_ref_ = now;
    last_callback_ = now;
    last_heartbeat_ = now;
    // Supervision begins now: the first suspension gap is measured from here.
    shared_.tick_clock.with(
        [&](TickClock& tick) {
          tick = TickClock{now, now - c_.process_epoch};
        },
        noru::OnPoison::recover());
  }

  void run() {
    while (true) {
      // A failure latched at the end of the previous pass is handled here without waiting out
      // another tick. One latched elsewhere during the wait is seen once the wait ends.
      if (c_.stream && shared_.failure.is_set()) handle_failure();
      auto got = c_.commands.recv_until(clock_, clock_.now() + c_.bounds.tick);
      if (got.status == RecvStatus::Disconnected) return;
      if (got.status == RecvStatus::Ready) {
        if (std::holds_alternative<DeviceCommand::Shutdown>(got.value->command)) return;
        handle(*got.value);
      }
      if (c_.stream && !shared_.failure.is_set()) {
        run_checks();
        // run_checks may just have latched a failure, and then the stream is not asked for a
        // second one.
        if (c_.stream && !shared_.failure.is_set()) {
          if (auto checked = c_.stream->check(); !checked) latch_stream_error(checked.error());
        }
      }
    }
  }

  // After a fault in run(): latch it, release the stream, report.
  void fault(const std::exception_ptr& payload) {
    // An earlier failure may already be latched, so the one returned is what gets reported. It is
    // logged if it is this fault, or if the stream is still held, because handle_failure logs
    // before it releases the stream.
    RecorderError error = capture_failure_from_engine(shared_, RecorderErrorKind::Processing);
    error.detail = fmt::format("the device thread panicked: {}", panic_payload_text(payload));
    const RecorderError first = record_capture_failure(shared_, error);
    if (first == error || c_.stream) NORU_ERROR(kEngineTarget, "recorder failed: {}", first);
    // A throw here is contained so that the owner is still notified below.
    try {
      release_stream(c_.stream, clock_);
    } catch (...) {
      NORU_ERROR(kEngineTarget, "releasing the stream panicked");
    }
    if (c_.on_failure) notify_failure(*c_.threads, std::move(c_.on_failure), first);
  }

  // End of the thread: the stream first, the device-done sender last.
  void finish() {
    release_stream(c_.stream, clock_);
    c_.on_failure = nullptr;
    c_.commands = Receiver<DeviceCommand>();
  }

 private:
  void handle(DeviceCommand& command) {
    // Shutdown never gets this far, as run() returns on it. The other commands do nothing once the
    // stream is gone.
    std::visit(
        [&](auto& cmd) {
          using C = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<C, DeviceCommand::StreamError>) {
            if (c_.stream) latch_stream_error(std::move(cmd.error));
          } else if constexpr (std::is_same_v<C, DeviceCommand::SetActive>) {
            if (c_.stream) c_.stream->set_active(cmd.active);
          }
        },
        command.command);
  }

  // The permission query is passed as a callable, so the backend is asked only if the translation
  // calls it.
  void latch_stream_error(RecorderBackendError report) {
    RecorderBackend& backend = *c_.backend;
    (void)record_capture_failure(
        shared_,
        recorder_error_from_stream(
            backend.permission_denial_is_silent(),
            [&backend] { return backend.microphone_permission(); }, shared_, std::move(report)));
  }

  void latch(RecorderErrorKind kind, std::string detail) {
    RecorderError error = capture_failure_from_engine(shared_, kind);
    error.detail = std::move(detail);
    (void)record_capture_failure(shared_, std::move(error));
  }

  // The order matters: suspended time is taken out first, then the references are refreshed from
  // the counters, and only then are the timeouts judged. Each verdict ends the pass.
  void run_checks() {
    const CaptureBounds& b = c_.bounds;
    const Suspension s = check_suspension(shared_, c_.process_epoch, b.stall_timeout, true);
    if (!s.into_recording && s.suspended) {
      NORU_INFO(kWatchdogTarget,
                "the process was suspended for {:.1f} s while idle (system sleep?)",
                seconds(s.gap));
      // Moves the references past the suspended time so it does not count as silence. A callback
      // seen 0.4 s before the last tick is still about 0.4 s old after a 60 s sleep.
      no_audio_ref_ += s.elapsed;
      last_callback_ += s.elapsed;
      last_heartbeat_ += s.elapsed;
    }
    const Clock::time_point now = clock_.now();

    // Only a change in the count matters, so last_callback_ is the time the change was noticed,
    // which can trail the callback itself by about a tick.
    const std::uint64_t callbacks = shared_.callback_count.load(std::memory_order_relaxed);
    if (callbacks != last_callback_count_) {
      if (idle_gap_) {
        NORU_DEBUG(kWatchdogTarget, "audio callbacks resumed after {:.1f} s",
                   seconds(non_negative(now - last_callback_)));
      }
      idle_gap_ = false;
      last_callback_ = now;
      last_callback_count_ = callbacks;
    }
    const std::uint64_t heartbeat = shared_.delivery_heartbeat.load(std::memory_order_relaxed);
    if (heartbeat != last_heartbeat_count_) {
      last_heartbeat_ = now;
      last_heartbeat_count_ = heartbeat;
    }
    // check_suspension has already latched this failure; the references above were still brought
    // up to date.
    if (s.into_recording) return;

    // Applies whether or not a recording runs. Blocks without a whole frame are not counted, so
    // they do not end this wait.
    if (callbacks == 0) {
      const Clock::duration waited = non_negative(now - no_audio_ref_);
      if (waited >= b.first_audio_timeout) {
        latch(RecorderErrorKind::NoAudio,
              fmt::format("no audio {:.1f} s after the stream started (bound {:.1f} s)",
                          seconds(waited), seconds(b.first_audio_timeout)));
        return;
      }
    } else if (const auto since = read_recording_since(shared_)) {
      // Silence before the recording is not held against it: with the last callback at 10 s, a
      // recording from 18 s and now at 20 s, the gap is 2 s, not 10 s.
      const Clock::duration gap = non_negative(now - std::max(*since, last_callback_));
      if (gap >= b.stall_timeout) {
        latch(RecorderErrorKind::Stalled,
              fmt::format("no audio callback for {:.1f} s during a recording, after {} callbacks "
                          "(bound {:.1f} s)",
                          seconds(gap), callbacks, seconds(b.stall_timeout)));
        return;
      }
    } else {
      const Clock::duration gap = non_negative(now - last_callback_);
      if (gap >= b.stall_timeout && !idle_gap_) {
        // Logs an idle gap once; the next callback clears the flag.
        idle_gap_ = true;
        NORU_DEBUG(kWatchdogTarget,
                   "no audio callbacks for {:.1f} s while idle (system sleep?); not a failure "
                   "unless it lasts into a recording",
                   seconds(gap));
      }
    }

    // Reached with or without a recording, as long as no audio timeout was latched above.
    const Clock::duration stuck = non_negative(now - last_heartbeat_);
    if (stuck >= b.progress_timeout) {
      latch(RecorderErrorKind::SinkStalled,
            fmt::format("the delivery thread made no progress for {:.1f} s (bound {:.1f} s)",
                        seconds(stuck), seconds(b.progress_timeout)));
    }
  }

  void handle_failure() {
    std::optional<RecorderError> failure = shared_.failure.get();
    if (!failure) return;
    noru::log::log(failure_level(failure->kind), kEngineTarget, "recorder failed: {}", *failure);
    // The stream is released before the owner is notified. Clearing on_failure keeps the
    // notification to one, while the loop goes on serving commands until shutdown.
    release_stream(c_.stream, clock_);
    if (c_.on_failure) notify_failure(*c_.threads, std::move(c_.on_failure), std::move(*failure));
    c_.on_failure = nullptr;
  }

  SupervisionContext& c_;
  CaptureShared& shared_;
  Clock& clock_;
  Clock::time_point no_audio_ref_;
  Clock::time_point last_callback_;
  std::uint64_t last_callback_count_ = 0;
  Clock::time_point last_heartbeat_;
  std::uint64_t last_heartbeat_count_ = 0;
  bool idle_gap_ = false;
};

}  // namespace

// Compares the present with the last recorded tick. With a bound of 5 s, a tick at 100 s and now
// at 108 s, the 8 s gap is a suspension; a recording begun at 90 s fails, one begun at 104 s does
// not. Without update_tick the stored tick stays as it was.
Suspension check_suspension(CaptureShared& shared, Clock::time_point process_epoch,
                            Clock::duration stall_timeout, bool update_tick) {
  const Clock::time_point now = shared.clock.now();
  const Clock::duration since_epoch = now - process_epoch;
  const auto recording_since = read_recording_since(shared);
  return shared.tick_clock.with(
      [&](TickClock& last) {
        Suspension s;
        s.gap = non_negative(since_epoch - last.since_epoch);
        s.elapsed = non_negative(now - last.instant);
        s.suspended = s.gap >= stall_timeout;
        s.into_recording = s.suspended && recording_since && *recording_since <= last.instant;
        if (update_tick) last = TickClock{now, since_epoch};
        // Latched before the lock is let go: a stop that reads the tick after this one finds
        // the failure, never a clean gap it would report as a normal stop.
        if (s.into_recording)
          (void)record_capture_failure(shared, suspension_failure(shared, s.gap, stall_timeout));
        return s;
      },
      noru::OnPoison::recover());
}

// Owns the context for the life of the thread. The inner scope ends the Supervisor before the
// members it refers to are reset, and a throw from run() or finish() ends in fault().
void run_supervision(SupervisionContext context) {
  {
    Supervisor supervisor(context);
    try {
      supervisor.run();
      supervisor.finish();
    } catch (...) {
      supervisor.fault(std::current_exception());
    }
  }
  // The device-done sender goes last, after the stream and everything else.
  Sender<Unit> done = std::move(context.device_done);
  // fault() leaves the command receiver in place, so these resets cover that path; after finish()
  // they change nothing.
  context.on_failure = nullptr;
  context.commands = Receiver<DeviceCommand>();
  context.shared.reset();
  context.backend.reset();
}

}  // namespace zalto::recorder
