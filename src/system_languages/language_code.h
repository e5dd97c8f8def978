#pragma once
// The language code Noru compares languages by: the primary subtag of a tag, lower-cased,
// with the legacy codes replaced.

#include <string>
#include <string_view>

namespace noru {

// "zh-Hant-TW" -> "zh", "pt_BR" -> "pt", "no" -> "nb", "tl" -> "fil", "iw" -> "he", "jw" -> "jv".
// Only ASCII letters are lower-cased; any other text is returned as it is.
std::string primary_language_code(std::string_view tag);

// The catalog's name for the same rule.
inline std::string canonical_language_code(std::string_view tag) {
  return primary_language_code(tag);
}

}  // namespace noru
