#pragma once
// The one finishing step every transcript passes before it is pasted, shown or saved:
// Chinese script, custom words, filler words, stutters and spacing. Keeps no state between
// calls; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_toolkit/text/language_evidence.h"

namespace noru {

struct AppSettings;
class TextLanguageIdentifier;

// `vocabulary_in_use`: the run already handed the custom words to the engine. The evidence
// and the candidates stay the caller's. Never fails; may return the empty text.
std::string finish_transcript_text(std::string_view text, const AppSettings& settings,
                                   bool vocabulary_in_use, const LanguageEvidence& evidence,
                                   const std::vector<std::string>& candidate_languages);
// The same with another text language identifier.
std::string finish_transcript_text(std::string_view text, const AppSettings& settings,
                                   bool vocabulary_in_use, const LanguageEvidence& evidence,
                                   const std::vector<std::string>& candidate_languages,
                                   const TextLanguageIdentifier& identifier);

// The language the clean-up may assume. For `Unknown` the text is identified, only while the
// built-in filler list is in use; `evidence` then becomes `TextDetected`.
std::optional<std::string> cleanup_language(std::string_view text, const AppSettings& settings,
                                            LanguageEvidence& evidence,
                                            const std::vector<std::string>& candidate_languages,
                                            const TextLanguageIdentifier& identifier);

// The filler words to remove: the custom list when present, else the built-in words with the
// extras of `language`.
std::vector<std::string> filler_word_list(const AppSettings& settings,
                                          const std::optional<std::string>& language);

// Runs of three or more identical letter-only words (any case) become the first of them;
// words are joined by one space. A text without words comes back unchanged.
std::string collapse_repeated_words(std::string_view text);

}  // namespace noru
