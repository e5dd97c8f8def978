/*
 * Turns language codes into the identifier's ISO 639-3 names, asks the identifier about a text,
 * and turns a reliable answer back into a short code. Both directions treat Mandarin apart, as zh
 * on the outside and cmn inside.
 */
#include "audio_toolkit/text/text_language.h"

#include <algorithm>

#include "core/log/log.h"

namespace noru {
namespace {

// Logged under the transcription target, where these lines have always appeared.
constexpr std::string_view kTarget = "noru_app_lib::managers::transcription";

// Only answers above this count; the identifier's own doubt stays out of the clean-up.
constexpr double kReliableConfidence = 0.9;

// The result views the constant table rather than the argument, so it stays valid after the
// caller's string is gone.
std::optional<std::string_view> identifier_language(std::string_view iso639_3) {
  auto it = std::find(kTextIdentifierLanguages.begin(), kTextIdentifierLanguages.end(), iso639_3);
  if (it == kTextIdentifierLanguages.end()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<std::string_view> to_identifier_language(std::string_view code) {
  // Without a separator the search gives npos and the whole code is kept; "pt_BR" is cut to "pt",
  // which leads to por.
  std::string subtag(code.substr(0, code.find_first_of("-_")));
  for (char& c : subtag)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The standard's three-letter code for zh is zho, which the table lacks, so the two-letter route
  // below would find nothing.
  if (subtag == "zh") return identifier_language("cmn");
  if (subtag.size() == 2) {
    auto three = iso639_1_to_3(subtag);
    return three ? identifier_language(*three) : std::nullopt;
  }
  if (subtag.size() == 3) return identifier_language(subtag);
  return std::nullopt;
}

std::optional<std::string> resolve_text_language(std::string_view text,
                                                 const std::vector<std::string>& candidates,
                                                 const TextLanguageIdentifier& identifier) {
  std::vector<std::string_view> allowed;
  for (const std::string& code : candidates)
    if (auto language = to_identifier_language(code)) allowed.push_back(*language);
  // Tests the candidates, not the allow-list: no candidates means all languages, while candidates
  // that all fail to map leave the list empty and end the search below.
  if (candidates.empty())
    allowed.assign(kTextIdentifierLanguages.begin(), kTextIdentifierLanguages.end());
  if (allowed.empty()) return std::nullopt;

  auto guess = identifier.identify(text, allowed);
  // Written as a negated comparison so that exactly 0.9 and NaN are both refused.
  if (!guess || !(guess->confidence > kReliableConfidence)) return std::nullopt;
  std::optional<std::string> code;
  if (guess->language == "cmn") code = "zh";
  else if (auto two = iso639_3_to_1(guess->language)) code = std::string(*two);
  if (code) NORU_DEBUG(kTarget, "Text-based language detection resolved '{}'", *code);
  return code;
}

}  // namespace noru
