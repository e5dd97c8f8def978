#include "capture/engine/failure.h"

#include <utility>

namespace zalto::recorder {

RecorderError capture_failure_from_engine(const CaptureShared& shared, RecorderErrorKind kind) {
  RecorderError error{kind, {}, {}, {}};
  error.device = shared.device_identity.get();
  if (const auto start = shared.stream_start.get()) {
    const auto elapsed = shared.clock.now() - *start;
    error.elapsed =
        elapsed < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : elapsed;
  }
  return error;
}

RecorderError record_capture_failure(CaptureShared& shared, RecorderError failure) {
  if (shared.failure.set(std::move(failure))) {
    // A device thread that is gone cannot be woken; the failure stays latched all the same.
    (void)shared.device_commands.send(DeviceCommand{DeviceCommand::FailureLatched{}});
  }
  std::optional<RecorderError> first = shared.failure.get();
  if (!first) noru::log::fatal(kEngineTarget, "failure was just set");
  return std::move(*first);
}

void notify_failure(noru::ThreadFactory& threads, OnFailure handler, RecorderError failure) {
  auto body = [handler = std::move(handler),
               failure = std::move(failure)](std::stop_token) mutable {
    // Moved out so that the handler's remains are released on this thread, whatever it does.
    OnFailure call = std::move(handler);
    try {
      call(std::move(failure));
    } catch (...) {
      NORU_ERROR(kEngineTarget, "the failure handler panicked");
    }
  };
  auto thread = noru::start_thread(threads, "zalto-recorder-notify", std::move(body));
  if (!thread) {
    NORU_ERROR(kEngineTarget, "cannot spawn the failure notification thread: {}",
               thread.error().message);
    return;
  }
  // The handler runs on unowned: the session may close before it returns.
  thread->detach();
}

std::string panic_payload_text(const std::exception_ptr& payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    if (text != nullptr) return text;
  } catch (...) {
  }
  return "non-string panic payload";
}

std::optional<noru::Clock::time_point> read_recording_since(CaptureShared& shared) {
  return shared.recording_since.with(
      [](const std::optional<noru::Clock::time_point>& since) { return since; },
      noru::OnPoison::warn(kEngineTarget, "Recording-start lock was poisoned, recovering"));
}

}  // namespace zalto::recorder
