#pragma once
// The pure steps of a batch transcription around the engine passes: the custom-words echo
// test, the merge of a recording's pass transcripts, where the language came from, and the
// error a failed transcription ends with. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_toolkit/text/language_evidence.h"
#include "core/error/error.h"
#include "engine_supervisor/protocol/records.h"
#include "language_detection/language_source.h"
#include "managers/transcription/run_plan.h"

namespace noru {

// A finished transcription: the text as it is pasted and saved, its language and where that
// came from (both absent for a request without samples).
struct TranscriptionResult {
  std::string text;
  std::optional<std::string> language;
  std::optional<LanguageSource> language_source;
  friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

// What the live preview made of a recording while it was recorded.
struct FinishedStream {
  RunPlan plan;
  std::string text;
  std::optional<std::string> language;
};

// Whether a transcript is the vocabulary recited instead of speech: at least three terms of
// `vocabulary` occur in order, and they cover at least three quarters of the words.
bool is_vocabulary_echo(std::string_view text, const std::vector<std::string>& vocabulary);

struct MergedTranscript {
  std::string text;
  std::optional<std::string> language;  // only when every pass reported the same one
};
// One pass's text unchanged; several passes trimmed and joined by one space, except next to a
// script written without spaces.
MergedTranscript merge_pass_transcripts(
    const std::vector<engine_supervisor::protocol::Transcript>& transcripts);

// The language reported for the recording: the plan's settled one, else what the engine said.
std::optional<std::string> reported_language(const RunPlan& plan,
                                             const std::optional<std::string>& merged_language);

LanguageEvidence language_evidence(const RunPlan& plan, std::string_view selected_language,
                                   const std::optional<std::string>& merged_language);
// `UserSelected("de")`, `TranslatedToEnglish`, `Unknown`.
std::string language_evidence_debug(const LanguageEvidence& evidence);

// A cancellation stays one (kind Cancelled, "transcription was cancelled"); a failure becomes
// "kelvano transcription failed: {}".
Error transcription_failure(const Error& error);

}  // namespace noru
