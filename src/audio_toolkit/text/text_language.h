#pragma once
// Identifying a transcript's language from its text, for the clean-up when nothing else tells
// it. The identifier sits behind `TextLanguageIdentifier` so tests can script its answers.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noru {

// The languages the identification may answer, as ISO 639-3 codes.
inline constexpr std::array<std::string_view, 69> kTextIdentifierLanguages{
    "epo", "eng", "rus", "cmn", "spa", "por", "ita", "ben", "fra", "deu", "ukr", "kat",
    "ara", "hin", "jpn", "heb", "yid", "pol", "amh", "jav", "kor", "nob", "dan", "swe",
    "fin", "tur", "nld", "hun", "ces", "ell", "bul", "bel", "mar", "kan", "ron", "slv",
    "hrv", "srp", "mkd", "lit", "lav", "est", "tam", "vie", "urd", "tha", "guj", "uzb",
    "pan", "aze", "ind", "tel", "pes", "mal", "ori", "mya", "nep", "sin", "khm", "tuk",
    "aka", "zul", "sna", "afr", "lat", "slk", "cat", "tgl", "hye"};

struct TextLanguageGuess {
  std::string language;     // ISO 639-3, one of the allowed
  double confidence = 0.0;  // 0 to 1
};

// Names the language of a text among `allowed` (ISO 639-3 codes of the list above, never
// empty). Implementations are safe from any thread.
class TextLanguageIdentifier {
 public:
  virtual ~TextLanguageIdentifier() = default;
  virtual std::optional<TextLanguageGuess> identify(
      std::string_view text, std::span<const std::string_view> allowed) const = 0;
};

// The process's identifier, over the statistical tables linked into the program.
const TextLanguageIdentifier& default_text_language_identifier();

std::optional<std::string_view> iso639_1_to_3(std::string_view two);
std::optional<std::string_view> iso639_3_to_1(std::string_view three);

// A language code ("pt-BR", "zh", "fil") as one of the identifier's languages, or none.
std::optional<std::string_view> to_identifier_language(std::string_view code);

// The text's language as a code ("zh" for Mandarin, else ISO 639-1), restricted to the
// candidates (all languages when there are none); none without a reliable answer.
std::optional<std::string> resolve_text_language(std::string_view text,
                                                 const std::vector<std::string>& candidates,
                                                 const TextLanguageIdentifier& identifier);

}  // namespace noru
