#pragma once
// How a capture session builds, latches and reports its failures: the first failure wins,
// wakes the device thread once, and reaches the application's handler on a thread of its own.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/engine/capture_shared.h"
#include "core/clock/clock.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "core/thread/thread.h"
#include "zalto_recorder/recorder.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

inline constexpr std::string_view kEngineTarget = "zalto_recorder::capture::engine";

// A failure of `kind` carrying the session's device and the time since the stream started;
// the caller sets the detail.
RecorderError capture_failure_from_engine(const CaptureShared& shared, RecorderErrorKind kind);

// Latches `failure` unless the session already failed (then it is dropped), wakes the device
// thread when this call latched it, and returns a copy of the session's first failure.
RecorderError record_capture_failure(CaptureShared& shared, RecorderError failure);

// Hands `failure` to `handler` on a detached thread; nobody joins it. When the thread cannot
// start, the handler is released uncalled and the reason logged. Returns at once.
void notify_failure(noru::ThreadFactory& threads, OnFailure handler, RecorderError failure);

// The text of a caught fault: the exception's message, a thrown string, or
// "non-string panic payload".
std::string panic_payload_text(const std::exception_ptr& payload);

// The instant a recording started, if one runs. A poisoned lock is recovered with a warning.
std::optional<noru::Clock::time_point> read_recording_since(CaptureShared& shared);

// Drops the running stream in `slot`, if any, which stops and frees the platform stream. A
// fault thrown by its teardown reaches the caller after the stream's memory is freed.
template <class Stream>
void release_stream(std::unique_ptr<Stream>& slot, const noru::Clock& clock) {
  Stream* stream = slot.release();
  if (stream == nullptr) return;
  const noru::Clock::time_point started = clock.now();
  // A delete expression frees the memory even when the destructor throws.
  delete stream;
  if (noru::log::enabled(noru::log::Level::Debug)) {
    NORU_DEBUG(kEngineTarget, "stream released in {}",
               noru::format::duration_compact(clock.now() - started));
  }
}

}  // namespace zalto::recorder
