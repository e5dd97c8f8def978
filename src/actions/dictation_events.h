#pragma once
// The events a dictation sends the windows: the streaming card's working phase, the overlay's
// "recording-ready" and the completion of every dictation that was not cancelled.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "core/format/record.h"
#include "settings/enums.h"
// The enumerations' writers: without them in sight a payload's table would write an enumeration
// through nlohmann::json's implicit conversion, as its number.
#include "settings/fields.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr std::string_view kStreamPhaseEvent = "stream-phase-event";
inline constexpr std::string_view kRecordingReadyEvent = "recording-ready";
inline constexpr std::string_view kTranscriptionCompleteEvent = "transcription-complete-event";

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

template <>
struct EnumInfo<StreamPhase> {
  static constexpr std::string_view type = "StreamPhase";
  static constexpr std::array<std::string_view, 2> texts{"listening", "working"};
  static constexpr std::array<std::string_view, 2> debug_names{"Listening", "Working"};
};
template <>
struct EnumInfo<StreamWorkKind> {
  static constexpr std::string_view type = "StreamWorkKind";
  static constexpr std::array<std::string_view, 2> texts{"transcribing", "polishing"};
  static constexpr std::array<std::string_view, 2> debug_names{"Transcribing", "Polishing"};
};
template <>
struct EnumInfo<TranscriptionOutcome> {
  static constexpr std::string_view type = "TranscriptionOutcome";
  static constexpr std::array<std::string_view, 4> texts{"typed", "empty", "silent", "failed"};
  static constexpr std::array<std::string_view, 4> debug_names{"Typed", "Empty", "Silent",
                                                               "Failed"};
};

// Described here rather than through EnumInfo, so that their place of declaration is this one.
constexpr auto describe_enum(const StreamPhase*) {
  return format::enumeration("StreamPhase", EnumInfo<StreamPhase>::texts)
      .documented(" Phase of the streaming overlay card, emitted to drive its UI state.",
                  {" Receiving audio or live text, or waiting for the stream to begin.\n"
                   " The core does not emit this phase: the web UI starts in it, and the core\n"
                   " only emits the changes away from it.",
                   " Finalizing or post-processing — show a spinner."});
}
constexpr auto describe_enum(const StreamWorkKind*) {
  return format::enumeration("StreamWorkKind", EnumInfo<StreamWorkKind>::texts)
      .documented(" Semantic kind of \"working\" phase, used to localize the spinner label.");
}
constexpr auto describe_enum(const TranscriptionOutcome*) {
  return format::enumeration("TranscriptionOutcome", EnumInfo<TranscriptionOutcome>::texts)
      .documented(" How a dictation ended.",
                  {" The text was typed.", " Nothing was heard, so nothing was typed.",
                   " The microphone sent only digital silence (e.g. muted).",
                   " Transcribing or pasting failed."});
}

constexpr auto describe(const StreamPhaseEvent*) {
  return format::record("StreamPhaseEvent", format::field("phase", &StreamPhaseEvent::phase),
                        format::field("kind", &StreamPhaseEvent::kind)
                            .omitted_when_absent()
                            .documented(" Present only when `phase` is `Working`."))
      .documented(" Emitted to switch the streaming overlay to a working spinner.");
}

constexpr auto describe(const TranscriptionCompleteEvent*) {
  using E = TranscriptionCompleteEvent;
  return format::record("TranscriptionCompleteEvent", format::field("outcome", &E::outcome),
                        format::field("audio_seconds", &E::audio_seconds),
                        format::field("wait_seconds", &E::wait_seconds))
      .documented(
          " Emitted when a dictation finishes (not on cancel); onboarding uses it to measure "
          "speed.");
}

// The JSON texts of the two payloads.
std::string to_json_text(const StreamPhaseEvent& event);
std::string to_json_text(const TranscriptionCompleteEvent& event);

// The event of a dictation that ended with `outcome`: `audio_seconds` = samples / 16000,
// `wait_seconds` from `stop_instant` to `now` (0 when it lies ahead).
TranscriptionCompleteEvent transcription_complete_event(TranscriptionOutcome outcome,
                                                        std::uint64_t sample_count,
                                                        Clock::time_point stop_instant,
                                                        Clock::time_point now);

// To every window, timed by the application's clock. A failed emit is logged.
void emit_transcription_complete(const shell::AppHandle& app, TranscriptionOutcome outcome,
                                 std::uint64_t sample_count, Clock::time_point stop_instant);
// The streaming card's spinner: kind polishing or transcribing. Errors are dropped.
void emit_stream_phase(const shell::AppHandle& app, bool polishing);
// "recording-ready" with payload null, to the recording overlay only. Errors are dropped.
void emit_recording_ready(const shell::AppHandle& app);

}  // namespace noru
