/*
 * Deletes filler words from a transcript with one case-insensitive pattern per word.
 * `remove_filler_words` fetches the patterns from a process-wide cache and applies them in list
 * order, each to the text the one before left. When a capitalised filler opened a sentence, its
 * capital passes to the next letter. The spaces around a removed word stay.
 */
#include "audio_toolkit/text/filler_words.h"

#include <optional>
#include <unordered_map>

#include "audio_toolkit/text/language_policy.h"
#include "audio_toolkit/text/text_regex.h"
#include "core/sync/guarded.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

struct LanguageExtras {
  std::string_view subtag;
  std::array<std::string_view, 3> words;
  std::size_t count;
};
// Only the first `count` words of an entry are read; the empty ones fill up the array.
constexpr std::array<LanguageExtras, 3> kExtras{{
    {"en", {"um", "ah", "eh"}, 3},
    {"de", {"äh", "ähm", {}}, 2},
    {"fr", {"euh", {}, {}}, 1},
}};

// "um" becomes `(?i)\bum\b[,.]?`, which takes the comma of "Um," along but leaves "umbrella"
// alone. Special characters are escaped so that a custom word is matched literally.
std::string filler_word_pattern(std::string_view word) {
  constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
  std::string pattern = "(?i)\\b";
  for (char c : word) {
    if (kSpecial.find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "\\b[,.]?";
  return pattern;
}

bool ends_sentence(std::string_view output) {
  std::string_view rest = output;
  while (!rest.empty()) {
    // Trailing white space is skipped one code point at a time from the end.
    std::size_t start = rest.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(rest[start]) & 0xC0) == 0x80) --start;
    const utf::Decoded d = utf::decode_utf8(rest.substr(start));
    // The decoded character must reach exactly to the end; a broken sequence stops the scan and
    // counts as text.
    if (!d.is_valid || d.length != rest.size() - start || !unicode::is_white_space(d.code_point))
      break;
    rest.remove_suffix(d.length);
  }
  // Empty or blank output counts as a sentence end, so a filler at the very start hands on its
  // capital.
  if (rest.empty()) return true;
  const char last = rest.back();
  return last == '.' || last == '!' || last == '?' || rest.ends_with("\u2026");
}

bool starts_upper_case(std::string_view match) {
  const utf::Decoded d = utf::decode_utf8(match);
  return d.is_valid && unicode::is_uppercase(d.code_point);
}

std::string remove_one(std::string_view text, const TextRegex& pattern) {
  bool capitalize_next = false;
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  for (const TextRegex::Match& m : pattern.find_all(text)) {
    // The text before the match must be in `out` first, because `ends_sentence` judges by it. In
    // "Um, hello" the match "Um," finds `out` empty, sets the flag, and the rest is appended as "
    // Hello".
    append_capitalizing(out, text.substr(position, m.begin - position), capitalize_next);
    const std::string_view matched = text.substr(m.begin, m.end - m.begin);
    if (!matched.empty() && starts_upper_case(matched) && ends_sentence(out))
      capitalize_next = true;
    position = m.end;
  }
  append_capitalizing(out, text.substr(position), capitalize_next);
  return out;
}

// Every dictation runs the same few patterns: each is compiled (with the JIT) once per process.
// Custom words change only with the settings, so the cache starts over rather than grow
// without bound.
std::optional<TextRegex> filler_word_regex(const std::string& word) {
  constexpr std::size_t kMaxCached = 1024;
  static Guarded<std::unordered_map<std::string, std::optional<TextRegex>>> cache;
  return cache.with(
      [&](auto& compiled) -> std::optional<TextRegex> {
        if (auto it = compiled.find(word); it != compiled.end()) return it->second;
        // Clearing comes before the insertion, so the new slot's reference stays valid. Callers
        // receive copies and are not affected.
        if (compiled.size() >= kMaxCached) compiled.clear();
        auto regex =
            TextRegex::compile(filler_word_pattern(word), {.is_caseless = true, .use_jit = true});
        auto& slot = compiled[word];
        // A pattern that fails to compile leaves an empty slot, so later calls find it and do not
        // try again.
        if (regex) slot = std::move(*regex);
        return slot;
      },
      OnPoison::recover());
}

}  // namespace

std::vector<std::string> builtin_filler_words(std::optional<std::string_view> language) {
  std::vector<std::string> words(BUILTIN_FILLER_WORDS.begin(), BUILTIN_FILLER_WORDS.end());
  if (!language) return words;
  const std::string_view subtag = primary_subtag(*language);
  for (const LanguageExtras& extras : kExtras) {
    if (extras.subtag != subtag) continue;
    for (std::size_t i = 0; i < extras.count; ++i) words.emplace_back(extras.words[i]);
  }
  return words;
}

void append_capitalizing(std::string& out, std::string_view piece, bool& capitalize_next) {
  if (!capitalize_next) {
    out.append(piece);
    return;
  }
  std::size_t i = 0;
  while (i < piece.size()) {
    const utf::Decoded d = utf::decode_utf8(piece.substr(i));
    // A digit also uses up the flag, so "3 cats" stays as it is. A piece with neither letter nor
    // digit leaves it set for the next piece.
    if (d.is_valid && unicode::is_alphanumeric(d.code_point)) {
      out.append(piece.substr(0, i));
      out += unicode::to_upper(piece.substr(i, d.length));
      out.append(piece.substr(i + d.length));
      capitalize_next = false;
      return;
    }
    i += d.length;
  }
  out.append(piece);
}

std::string remove_filler_words(std::string_view text, const std::vector<std::string>& words) {
  std::vector<TextRegex> patterns;
  patterns.reserve(words.size());
  for (const std::string& word : words) {
    // A word without a usable pattern is passed over, and the others still apply.
    if (auto compiled = filler_word_regex(word)) patterns.push_back(std::move(*compiled));
  }
  std::string current(text);
  for (const TextRegex& pattern : patterns) current = remove_one(current, pattern);
  return current;
}

}  // namespace noru
