/*
 * Holds the decisions made around the engine passes of a batch transcription, as functions without
 * shared state. The texts of the passes are merged first, and the merged language then feeds both
 * the reported language and the evidence for it, each of which prefers what the run plan settled.
 * The echo test compares a text with the custom words as lower-cased word lists, so case and
 * punctuation do not matter. Failures are reworded at the end, with cancellation kept apart.
 */
#include "managers/transcription/batch.h"

#include <array>

#include "audio_toolkit/text/language_policy.h"
#include "audio_toolkit/text/pipeline_texts.h"
#include "core/format/debug.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "managers/transcription/accelerators.h"

namespace noru {
namespace {

// The maximal runs of letters and digits, each fully lower-cased.
std::vector<std::string> alphanumeric_words(std::string_view text) {
  std::vector<std::string> words;
  // The byte offset where the open word began, or npos between words.
  std::size_t start = std::string_view::npos;
  auto close = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    words.push_back(unicode::to_lower(text.substr(start, end - start)));
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    const utf::Decoded d = utf::decode_utf8(text.substr(i));
    if (d.is_valid && unicode::is_alphanumeric(d.code_point)) {
      if (start == std::string_view::npos) start = i;
    } else {
      // Any other character ends the word, and so does an invalid byte sequence: "don't" becomes
      // "don" and "t".
      close(i);
    }
    i += d.length;
  }
  // A word that reaches the end of the text has no separator after it to close it.
  close(text.size());
  return words;
}

// An empty string and "auto" count as no language, just like an absent one.
bool is_real_language(const std::optional<std::string>& language) {
  return language && !language->empty() && *language != "auto";
}

char32_t first_code_point(std::string_view text) { return utf::decode_utf8(text).code_point; }

char32_t last_code_point(std::string_view text) {
  std::size_t start = text.size();
  // Back to the first byte that is not a continuation byte.
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // The loop stops just behind the lead byte, so one more step reaches it. For "é", the bytes C3
  // A9, start goes from 2 to 1 in the loop and to 0 here.
  if (start > 0) --start;
  return utf::decode_utf8(text.substr(start)).code_point;
}

}  // namespace

bool is_vocabulary_echo(std::string_view text, const std::vector<std::string>& vocabulary) {
  const std::vector<std::string> words = alphanumeric_words(text);
  std::size_t cursor = 0;
  std::size_t matched_terms = 0;
  std::size_t matched_words = 0;
  // Terms are matched greedily in vocabulary order. Each search begins behind the previous match,
  // so no word counts twice, and a term that is not found leaves the cursor where it was.
  for (const std::string& term : vocabulary) {
    const std::vector<std::string> term_words = alphanumeric_words(term);
    if (term_words.empty()) continue;
    // Adding on the left avoids the unsigned wrap-around that subtracting would give for a term
    // longer than the text.
    for (std::size_t at = cursor; at + term_words.size() <= words.size(); ++at) {
      if (std::equal(term_words.begin(), term_words.end(), words.begin() + at)) {
        cursor = at + term_words.size();
        ++matched_terms;
        matched_words += term_words.size();
        break;
      }
    }
  }
  // The three-quarters test in whole numbers: 3 matched words of 4 pass with 12 >= 12, while 3 of
  // 5 fail with 12 >= 15.
  return matched_terms >= 3 && 4 * matched_words >= 3 * words.size();
}

MergedTranscript merge_pass_transcripts(
    const std::vector<engine_supervisor::protocol::Transcript>& transcripts) {
  MergedTranscript merged;
  if (!transcripts.empty() && transcripts.front().language) {
    // Passes with blank text take part too, and one pass without a language is enough to leave the
    // merged language absent.
    const bool is_common =
        std::all_of(transcripts.begin(), transcripts.end(), [&](const auto& transcript) {
          return transcript.language == transcripts.front().language;
        });
    if (is_common) merged.language = transcripts.front().language;
  }
  if (transcripts.size() == 1) {
    merged.text = transcripts.front().text;
    return merged;
  }
  for (const auto& transcript : transcripts) {
    const std::string_view piece = unicode::trim_white_space(transcript.text);
    if (piece.empty()) continue;
    // A space is added only if neither side of the seam belongs to a spaceless script. The text so
    // far ends in a trimmed piece, so its last character is never white space.
    if (!merged.text.empty() && !is_spaceless_script_character(last_code_point(merged.text)) &&
        !is_spaceless_script_character(first_code_point(piece)))
      merged.text += ' ';
    merged.text += piece;
  }
  return merged;
}

std::optional<std::string> reported_language(const RunPlan& plan,
                                             const std::optional<std::string>& merged_language) {
  if (plan.resolved_language) return plan.resolved_language;
  if (is_real_language(merged_language)) return merged_language;
  return std::nullopt;
}

LanguageEvidence language_evidence(const RunPlan& plan, std::string_view selected_language,
                                   const std::optional<std::string>& merged_language) {
  // The order of the tests is the order of precedence: translation outranks any language, the
  // language the run used comes next, then a single candidate, and last what the engine reported.
  if (plan.translate_to_english) return {LanguageEvidence::TranslatedToEnglish{}};
  if (is_real_language(plan.run_language)) {
    const std::string& language = *plan.run_language;
    if (plan.language_source == LanguageSource::Detected)
      return {LanguageEvidence::Detected{language}};
    if (selected_language == "auto") return {LanguageEvidence::ModelConstrained{language}};
    // Only the primary subtags are compared, so a selection that names a region can still match a
    // run language without one. If they differ, the run did not use the user's choice, and the
    // model is given as the reason.
    if (canonical_primary_subtag(selected_language) == canonical_primary_subtag(language))
      return {LanguageEvidence::UserSelected{language}};
    return {LanguageEvidence::ModelConstrained{language}};
  }
  if (plan.candidate_languages.size() == 1)
    return {LanguageEvidence::ModelConstrained{plan.candidate_languages.front()}};
  if (is_real_language(merged_language)) return {LanguageEvidence::ModelDetected{*merged_language}};
  return {LanguageEvidence::Unknown{}};
}

std::string language_evidence_debug(const LanguageEvidence& evidence) {
  // Indexed by the variant's alternative, so the names must stay in the order of its types, and a
  // new alternative needs a name here.
  static constexpr std::array<std::string_view, 7> kNames = {
      "UserSelected", "ModelConstrained",    "ModelDetected", "Detected",
      "TextDetected", "TranslatedToEnglish", "Unknown"};
  const std::string_view name = kNames[evidence.value.index()];
  if (auto language = evidence.language())
    return fmt::format("{}({})", name, format::quoted(*language));
  return std::string(name);
}

Error transcription_failure(const Error& error) {
  if (error.kind == ErrorKind::Cancelled) return Error{ErrorKind::Cancelled, error.message};
  return Error{ErrorKind::Unavailable,
               fmt::format("kelvano transcription failed: {}", error.message)};
}

}  // namespace noru
