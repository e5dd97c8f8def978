#pragma once
// The events a dictation sends the windows: the streaming card's working phase, the overlay's
// "recording-ready" and the completion of every dictation that was not cancelled.

#include <cstdint>
#include <optional>

#include "core/clock/clock.h"
#include "shell/app_handle.h"

namespace noru {

enum class StreamPhase { Listening, Working };
enum class StreamWorkKind { Transcribing, Polishing };

// "stream-phase-event": {"phase":"working","kind":"polishing"}; without `kind` the member is
// left out.
struct StreamPhaseEvent {
  StreamPhase phase = StreamPhase::Working;
  std::optional<StreamWorkKind> kind;
};

enum class TranscriptionOutcome { Typed, Empty, Silent, Failed };

// "transcription-complete-event": {"outcome":"typed","audio_seconds":3.5,"wait_seconds":0.8}.
struct TranscriptionCompleteEvent {
  TranscriptionOutcome outcome = TranscriptionOutcome::Typed;
  double audio_seconds = 0;
  double wait_seconds = 0;
};

// To every window; `audio_seconds` = samples / 16000, `wait_seconds` from `stop_instant` to now
// (0 when it lies ahead). A failed emit is logged.
void emit_transcription_complete(const shell::AppHandle& app, TranscriptionOutcome outcome,
                                 std::uint64_t sample_count, Clock::time_point stop_instant);
// The streaming card's spinner: kind polishing or transcribing. Errors are dropped.
void emit_stream_phase(const shell::AppHandle& app, bool polishing);
// "recording-ready" with payload null, to the recording overlay only. Errors are dropped.
void emit_recording_ready(const shell::AppHandle& app);

}  // namespace noru
