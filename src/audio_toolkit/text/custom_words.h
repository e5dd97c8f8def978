#pragma once
// Custom-word correction: spoken words, or groups of up to three, replaced by the custom word
// they most resemble. Pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_toolkit/text/edit_distance.h"

namespace noru {

// Corrects `text` against `custom_words`, keeping a match only when its score lies strictly
// below `threshold`. White space runs become one space. Never fails.
std::string correct_custom_words(std::string_view text,
                                 const std::vector<std::string>& custom_words, double threshold);

// The letters and digits of `text`, fully lower-cased; everything else dropped.
std::string matching_key(std::string_view text);

// The ASCII keys of the custom words, each with the position of its word, in list order.
std::vector<std::pair<std::string, std::size_t>> custom_word_keys(
    const std::vector<std::string>& custom_words);

// A word as leading non-alphanumeric run, core and trailing run. A word without a letter or
// digit is all leading and all trailing.
struct PunctuationSplit {
  std::string_view leading;
  std::string_view core;
  std::string_view trailing;
};
PunctuationSplit split_punctuation(std::string_view word);

// The four-character sound code of a lower-case ASCII word.
std::string soundex_code(std::string_view word);

// Distance over the longer length, times 0.3 when both keys are letters only and sound alike.
double similarity_score(std::string_view window_key, std::string_view custom_key);

}  // namespace noru
