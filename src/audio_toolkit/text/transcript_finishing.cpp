/*
 * Runs a raw transcript through a fixed chain: settle the language, convert Chinese script,
 * correct custom words, remove filler words, collapse stutters, trim. Each step works on the text
 * the previous one left, and the language found at the start steers both the script conversion and
 * the choice of filler words. A result without a letter or digit becomes the empty text.
 */
#include "audio_toolkit/text/transcript_finishing.h"

#include <utility>

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/filler_words.h"
#include "audio_toolkit/text/text_language.h"
#include "chinese_script/chinese_script.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "settings/settings.h"

namespace noru {
namespace {

// Setting bit 0x20 folds upper case onto lower case. The neighbours stay out: '@' becomes 0x60,
// just below 'a', and '[' becomes 0x7B, just above 'z'.
bool is_ascii_letter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

// Calls `visit(code_point)` for each code point until it answers false; invalid bytes come as
// U+FFFD, which is neither white space, a letter nor a digit.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      if (!visit(static_cast<char32_t>(b))) return;
      text.remove_prefix(1);
      continue;
    }
    const utf::Decoded d = utf::decode_utf8(text);
    if (!visit(d.code_point)) return;
    text.remove_prefix(d.length);
  }
}

// The full lower-case form, with the ASCII case done here: most words are ASCII.
std::string lower_word(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // The first non-ASCII byte drops the partial result and lowers the whole original word, so
    // "ÄH" and "äh" compare equal.
    if (b >= 0x80) return unicode::to_lower(word);
    if (b >= 'A' && b <= 'Z') c = static_cast<char>(b | 0x20);
  }
  return out;
}

// Stops at the first character that is not a letter. An empty word would count as letters only.
bool only_letters(std::string_view word) {
  bool letters = true;
  for_each_code_point(word, [&](char32_t c) {
    letters = c < 0x80 ? is_ascii_letter(static_cast<unsigned char>(c)) : unicode::is_alphabetic(c);
    return letters;
  });
  return letters;
}

bool has_letter_or_digit(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](char32_t c) {
    found = unicode::is_alphanumeric(c);
    return !found;
  });
  return found;
}

}  // namespace

std::optional<std::string> cleanup_language(std::string_view text, const AppSettings& settings,
                                            LanguageEvidence& evidence,
                                            const std::vector<std::string>& candidate_languages,
                                            const TextLanguageIdentifier& identifier) {
  // Evidence that already names a language wins, so the text is not identified and the evidence
  // stays as it is.
  if (auto carried = evidence.language()) return carried;
  if (std::holds_alternative<LanguageEvidence::TranslatedToEnglish>(evidence.value)) return "en";
  // With removal off or a custom list present, Unknown evidence yields no language at all, and the
  // Chinese conversion then has to decide without one.
  if (!settings.filler_word_removal_enabled || settings.custom_filler_words) return std::nullopt;
  auto identified = resolve_text_language(text, candidate_languages, identifier);
  if (identified) evidence.value = LanguageEvidence::TextDetected{*identified};
  return identified;
}

std::vector<std::string> filler_word_list(const AppSettings& settings,
                                          const std::optional<std::string>& language) {
  // A custom list that is present but empty is returned as it is, which means no filler words
  // rather than the built-in ones.
  if (settings.custom_filler_words) return *settings.custom_filler_words;
  return builtin_filler_words(language ? std::optional<std::string_view>(*language) : std::nullopt);
}

// Compares lower-cased copies but writes the original words, so the first spelling of a run
// survives. For "Go go GO now" the run from 0 ends at 3, "Go" is written once, and the loop goes
// on at "now".
std::string collapse_repeated_words(std::string_view text) {
  const std::vector<std::string_view> words = unicode::split_white_space(text);
  if (words.empty()) return std::string(text);
  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  for (std::string_view word : words) lowered.push_back(lower_word(word));

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < words.size()) {
    // By default only this word is consumed. A pair such as "that that" therefore writes both
    // words, one per turn of the loop.
    std::size_t next = i + 1;
    if (only_letters(lowered[i])) {
      std::size_t run = i + 1;
      while (run < words.size() && lowered[run] == lowered[i]) ++run;
      if (run - i >= 3) next = run;
    }
    if (!out.empty()) out += ' ';
    out += words[i];
    i = next;
  }
  return out;
}

std::string finish_transcript_text(std::string_view text, const AppSettings& settings,
                                   bool vocabulary_in_use, const LanguageEvidence& evidence,
                                   const std::vector<std::string>& candidate_languages) {
  return finish_transcript_text(text, settings, vocabulary_in_use, evidence, candidate_languages,
                                default_text_language_identifier());
}

std::string finish_transcript_text(std::string_view text, const AppSettings& settings,
                                   bool vocabulary_in_use, const LanguageEvidence& evidence,
                                   const std::vector<std::string>& candidate_languages,
                                   const TextLanguageIdentifier& identifier) {
  // The caller's evidence is const, and cleanup_language() may overwrite what it is given, so it
  // gets a copy.
  LanguageEvidence working = evidence;
  const std::optional<std::string> language =
      cleanup_language(text, settings, working, candidate_languages, identifier);

  std::string current(text);
  // Script conversion comes first, so custom words and filler words are compared with text already
  // in its final script.
  const ChineseConversion conversion = decide_chinese_conversion(
      current, language ? std::optional<std::string_view>(*language) : std::nullopt);
  if (conversion != ChineseConversion::NoConversion)
    current = convert_chinese_script(current, conversion == ChineseConversion::ConvertCantonese,
                                     settings.chinese_script);

  if (!settings.custom_words.empty() && !vocabulary_in_use)
    current =
        correct_custom_words(current, settings.custom_words, settings.word_correction_threshold);

  if (settings.filler_word_removal_enabled)
    current = remove_filler_words(current, filler_word_list(settings, language));

  // Has to follow filler removal: words that had a filler between them are neighbours by now and
  // count as one run. It also evens out the white space left by the earlier steps.
  current = collapse_repeated_words(current);
  // A view into current, which must not change until the copy is returned below.
  const std::string_view trimmed = unicode::trim_white_space(current);
  if (!has_letter_or_digit(trimmed)) return {};
  return std::string(trimmed);
}

}  // namespace noru
