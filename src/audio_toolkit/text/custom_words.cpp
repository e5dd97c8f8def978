/*
 * Replaces words of a transcript, alone or in runs of two or three, with the custom word whose key
 * lies nearest. `correct_custom_words` first reduces both sides to lower-case ASCII keys and
 * computes what scoring needs per key, then walks the text from left to right. At each position it
 * scores the windows against the keys by edit distance over length, discounted when the two sound
 * alike, and takes the lowest score. A winner is written with the window's outer punctuation and
 * the casing of its first word, and the walk resumes after the window. A word without a match is
 * copied as it stands.
 */
#include "audio_toolkit/text/custom_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "audio_toolkit/text/edit_distance.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

// Being under 64 bytes, this limit also keeps every window within the single-word path of
// `EditDistancePattern`.
constexpr std::size_t kMaxWindowKey = 50;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_alnum_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_ascii_alnum);
}

bool is_ascii_letters_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// `length` is set even when the answer is false, because the callers step over the rejected bytes
// with it.
bool is_alnum_at(std::string_view s, std::size_t i, std::size_t& length) {
  const utf::Decoded d = utf::decode_utf8(s.substr(i));
  length = d.length;
  return d.is_valid && unicode::is_alphanumeric(d.code_point);
}

bool is_upper_case_letter(const utf::Decoded& d) {
  return d.is_valid && unicode::is_uppercase(d.code_point);
}

bool is_all_upper_case(std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    const utf::Decoded d = utf::decode_utf8(word.substr(i));
    if (!is_upper_case_letter(d)) return false;
    i += d.length;
  }
  return !word.empty();
}

// The custom word cased like the transcribed word `spoken`.
std::string cased_like(std::string_view spoken, std::string_view custom) {
  if (is_all_upper_case(spoken)) return unicode::to_upper(custom);
  if (!is_upper_case_letter(utf::decode_utf8(spoken)) || custom.empty()) return std::string(custom);
  const utf::Decoded first = utf::decode_utf8(custom);
  const std::string upper = unicode::to_upper(custom.substr(0, first.length));
  // Upper-casing one character can give several; only the first code point of the result is kept,
  // so the word gains one capital and no extra letters.
  std::string out(upper.substr(0, utf::decode_utf8(upper).length));
  out.append(custom.substr(first.length));
  return out;
}

// What a score needs of a key besides its text: computed once per key, not once per pair.
struct KeySound {
  bool letters_only = false;
  std::string soundex;      // set only when letters_only
  std::uint64_t chars = 0;  // which of a-z and 0-9 occur
};

// Letters take bits 0 to 25 and digits bits 26 to 35, so 'c' sets bit 2 and '3' sets bit 29.
// Repeats set the same bit again, which is why the mask gives a bound and not a count.
KeySound key_sound(std::string_view key) {
  KeySound sound{is_ascii_letters_only(key), {}, 0};
  if (sound.letters_only) sound.soundex = soundex_code(key);
  for (char c : key) {
    if (c >= 'a' && c <= 'z') sound.chars |= std::uint64_t{1} << (c - 'a');
    if (c >= '0' && c <= '9') sound.chars |= std::uint64_t{1} << (26 + c - '0');
  }
  return sound;
}

// Every occurrence of a character the other key lacks costs one edit, so the distinct ones
// bound the distance from below, as the length difference does.
std::size_t distance_floor(std::size_t length_difference, const KeySound& k, const KeySound& c) {
  // The larger side is taken, not the sum, because one substitution can settle a missing character
  // on both sides: "abc" and "abd" each lack one, yet the distance is 1.
  const auto missing = static_cast<std::size_t>(
      std::max(std::popcount(k.chars & ~c.chars), std::popcount(c.chars & ~k.chars)));
  return std::max(length_difference, missing);
}

// For a fixed pair the score never falls as the distance grows, so passing a lower bound of the
// distance gives a lower bound of the score. `correct_custom_words` relies on this to skip pairs.
double score_from(std::size_t distance, std::size_t longer, const KeySound& k, const KeySound& c) {
  double score = longer == 0 ? 0.0 : static_cast<double>(distance) / static_cast<double>(longer);
  if (k.letters_only && c.letters_only && k.soundex == c.soundex) score *= 0.3;
  return score;
}

struct Best {
  double score = 0;
  std::size_t size = 0;
  std::size_t word = 0;
};

}  // namespace

std::string matching_key(std::string_view text) {
  std::string key;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    if (is_alnum_at(text, i, length)) {
      if (length == 1) {
        const char c = text[i];
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      } else {
        key += unicode::to_lower(text.substr(i, length));
      }
    }
    i += length;
  }
  return key;
}

// A word with '&' can give two keys for one position: "R&D" yields "rd" and "randd". A word whose
// keys are empty or not ASCII yields none and is never matched. Key indexes therefore differ from
// word indexes, and the position must travel with the key.
std::vector<std::pair<std::string, std::size_t>> custom_word_keys(
    const std::vector<std::string>& custom_words) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < custom_words.size(); ++i) {
    const std::string& word = custom_words[i];
    const std::string key = matching_key(word);
    if (!key.empty() && is_ascii_alnum_only(key)) keys.emplace_back(key, i);
    if (word.find('&') == std::string::npos) continue;
    std::string spelled;
    for (char c : word) {
      if (c == '&') {
        spelled += " and ";
      } else {
        spelled.push_back(c);
      }
    }
    std::string and_key = matching_key(spelled);
    if (!and_key.empty() && is_ascii_alnum_only(and_key) && and_key != key)
      keys.emplace_back(std::move(and_key), i);
  }
  return keys;
}

PunctuationSplit split_punctuation(std::string_view word) {
  std::size_t begin = word.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t length = 0;
    if (is_alnum_at(word, i, length)) {
      begin = std::min(begin, i);
      end = i + length;
    }
    i += length;
  }
  // Returning the whole word as trailing text makes a lone dash stop any window from running
  // across it. Otherwise the punctuation inside stays in the core: "(don't)," splits into "(",
  // "don't" and "),".
  if (begin == word.size()) return {word, {}, word};
  return {word.substr(0, begin), word.substr(begin, end - begin), word.substr(end)};
}

// Expects lower case, and skips other bytes after the first. "robert" gives the symbols 0, 1, 0,
// 6, 3 and so the code "r163". The first letter is kept as it is and its own symbol is not
// compared with the next one, so "pf" starts with "p1".
std::string soundex_code(std::string_view word) {
  if (word.empty()) return {};
  // a b c d e f g h i j k l m n o p q r s t u v w x y z; '-' is dropped.
  constexpr std::string_view kSymbols = "0123012-02245501262301-202";
  std::string symbols;
  for (char c : word.substr(1)) {
    if (c < 'a' || c > 'z') continue;
    const char s = kSymbols[static_cast<std::size_t>(c - 'a')];
    if (s == '-') continue;
    if (!symbols.empty() && symbols.back() == s) continue;
    symbols.push_back(s);
  }
  std::string code(1, word[0]);
  for (char s : symbols) {
    // Vowel zeros go only now, after repeats were merged, because they keep equal symbols apart:
    // "dacac" becomes "d220" but "dacc" becomes "d200". The resize below both pads and cuts to
    // four.
    if (s != '0') code.push_back(s);
  }
  code.resize(4, '0');
  return code;
}

// Works out both sounds afresh for a single pair. "jon" and "john" differ by 1 over 4, and both
// sound as "j500", so the score is 0.25 * 0.3 = 0.075.
double similarity_score(std::string_view window_key, std::string_view custom_key) {
  return score_from(levenshtein_distance(window_key, custom_key),
                    std::max(window_key.size(), custom_key.size()), key_sound(window_key),
                    key_sound(custom_key));
}

std::string correct_custom_words(std::string_view text,
                                 const std::vector<std::string>& custom_words, double threshold) {
  const std::vector<std::string_view> words = unicode::split_white_space(text);
  const auto keys = custom_word_keys(custom_words);
  // Runs parallel to `keys`, as `splits` and `word_keys` run parallel to `words`; the loops below
  // use one index for both.
  std::vector<KeySound> key_sounds;
  key_sounds.reserve(keys.size());
  for (const auto& key : keys) key_sounds.push_back(key_sound(key.first));
  std::vector<PunctuationSplit> splits;
  std::vector<std::string> word_keys;
  splits.reserve(words.size());
  word_keys.reserve(words.size());
  for (std::string_view w : words) {
    splits.push_back(split_punctuation(w));
    word_keys.push_back(matching_key(w));
  }

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < words.size()) {
    std::optional<Best> overall;
    for (std::size_t size = 3; size >= 1 && !keys.empty(); --size) {
      if (words.size() - i < size) continue;
      bool crosses_punctuation = false;
      // The last word is left out of this check, since its trailing punctuation ends the window
      // and is written back. "chat, gpt" is thus not joined, while "chat gpt," may be.
      for (std::size_t j = i; j + 1 < i + size; ++j)
        crosses_punctuation = crosses_punctuation || !splits[j].trailing.empty();
      if (crosses_punctuation) continue;
      std::string window;
      for (std::size_t j = i; j < i + size; ++j) window += word_keys[j];
      if (window.empty() || window.size() > kMaxWindowKey || !is_ascii_alnum_only(window)) continue;
      const EditDistancePattern matcher(window);
      const KeySound window_sound = key_sound(window);
      std::optional<Best> best;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto& [key, word] = keys[k];
        const std::size_t m = std::max(window.size(), key.size());
        const std::size_t d =
            window.size() > key.size() ? window.size() - key.size() : key.size() - window.size();
        // The lengths may differ by 2, or by a quarter of the longer key if that is more: up to 3
        // for a key of 12 bytes, but still 2 for one of 5.
        if (static_cast<double>(d) > std::max(0.25 * static_cast<double>(m), 2.0)) continue;
        // A pair whose best possible score cannot beat the threshold or the best so far is
        // never measured.
        const double floor = score_from(distance_floor(d, window_sound, key_sounds[k]), m,
                                        window_sound, key_sounds[k]);
        // Skipping on equality changes nothing, since the test below is strict too: among equal
        // scores the key listed first stays.
        if (floor >= threshold || (best && floor >= best->score)) continue;
        const double score = score_from(matcher.distance(key), m, window_sound, key_sounds[k]);
        if (score < threshold && (!best || score < best->score)) best = Best{score, size, word};
      }
      // Windows shrink from three words to one, so a strict comparison gives ties to the longer
      // one. For "chat gpt is" and the custom word "ChatGPT", three words score 2/9 * 0.3, about
      // 0.07; two words score 0 and win, leaving "is" in the text.
      if (best && (!overall || best->score < overall->score)) overall = best;
    }
    if (!out.empty()) out.push_back(' ');
    if (!overall) {
      out.append(words[i]);
      ++i;
      continue;
    }
    // Leading text comes from the first word and trailing text from the last, so "(chat gpt)."
    // becomes "(ChatGPT).".
    out.append(splits[i].leading);
    out += cased_like(words[i], custom_words[overall->word]);
    out.append(splits[i + overall->size - 1].trailing);
    i += overall->size;
  }
  return out;
}

}  // namespace noru
