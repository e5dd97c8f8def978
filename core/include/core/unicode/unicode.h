#pragma once
// Unicode white space and full case mapping, over ICU. Pure functions, safe from any thread.
// Inputs are UTF-8; where invalid bytes can reach a function, it says what it does with them.

#include <string>
#include <string_view>
#include <vector>

namespace noru::unicode {

// The Unicode White_Space property. U+FEFF (byte-order mark) is not white space.
bool is_white_space(char32_t code_point);

// Drops leading and trailing Unicode white space. Invalid bytes count as text: they end
// the trim on their side. The result views `utf8`.
std::string_view trim_white_space(std::string_view utf8);

// The runs between Unicode white space, in order, as views of `utf8`. Invalid bytes count as
// text.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Letters are the Alphabetic property, digits the Numeric kind (general categories Nd, Nl and
// No), upper case the Uppercase property; ASCII letters and digits count on every side.
bool is_alphabetic(char32_t code_point);
bool is_numeric(char32_t code_point);
inline bool is_alphanumeric(char32_t code_point) {
  return is_alphabetic(code_point) || is_numeric(code_point);
}
bool is_uppercase(char32_t code_point);

// Full Unicode case mapping with the root locale's rules (no Turkish or Lithuanian tailoring):
// "İ" lower-cases to "i̇", "ß" upper-cases to "SS", a final sigma becomes "ς". Invalid input
// is decoded lossily first, so its invalid subparts come back as U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

}  // namespace noru::unicode
