/*
 * Builds the payloads that tell the windows how a dictation is going and sends them. The
 * completion event is computed in a function that takes both instants as arguments, so its figures
 * can be checked without an application or a running clock. The emitters add the application's
 * clock and the sending.
 */
#include "actions/dictation_events.h"

#include <algorithm>
#include <chrono>

#include "actions/action_hooks.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "overlay/mic_level.h"
#include "settings/fields.h"
#include "typed_export/typed_events.h"

namespace noru {

std::string to_json_text(const StreamPhaseEvent& event) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, event); });
}

std::string to_json_text(const TranscriptionCompleteEvent& event) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, event); });
}

TranscriptionCompleteEvent transcription_complete_event(TranscriptionOutcome outcome,
                                                        std::uint64_t sample_count,
                                                        Clock::time_point stop_instant,
                                                        Clock::time_point now) {
  // A stop instant later than now would give a negative wait, so it is raised to zero.
  const auto waited = std::max(now - stop_instant, Clock::duration::zero());
  // For example, 56000 samples give 56000 / 16000 = 3.5 seconds of audio, and a stop 800 ms ago
  // gives a wait of 0.8. The count becomes a double before the division, which keeps the fraction.
  return TranscriptionCompleteEvent{
      outcome, static_cast<double>(sample_count) / 16000.0,
      std::chrono::duration_cast<std::chrono::duration<double>>(waited).count()};
}

void emit_transcription_complete(const shell::AppHandle& app, TranscriptionOutcome outcome,
                                 std::uint64_t sample_count, Clock::time_point stop_instant) {
  const auto event =
      transcription_complete_event(outcome, sample_count, stop_instant, app.clock().now());
  if (auto sent = emit_typed(app, event); !sent)
    NORU_WARN(kActionsTarget, "Failed to emit transcription complete: {}", sent.error().message);
}

// The kind is set in both cases, so the optional member is present in what this sends.
void emit_stream_phase(const shell::AppHandle& app, bool polishing) {
  const StreamPhaseEvent event{
      StreamPhase::Working, polishing ? StreamWorkKind::Polishing : StreamWorkKind::Transcribing};
  (void)emit_typed(app, event);
}

void emit_recording_ready(const shell::AppHandle& app) {
  (void)app.emitter().emit_to(kOverlayWindowLabel, kRecordingReadyEvent, "null");
}

}  // namespace noru
