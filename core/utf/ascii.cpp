/*
 * Changes ASCII case one char at a time, so lengths stay the same; the copying forms run the
 * in-place ones on their copy.
 */
#include "core/utf/ascii.h"

namespace noru::utf {

void to_ascii_lower_in_place(std::string& s) {
  for (char& c : s) c = to_ascii_lower(c);
}

void to_ascii_upper_in_place(std::string& s) {
  for (char& c : s) c = to_ascii_upper(c);
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  to_ascii_lower_in_place(out);
  return out;
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  to_ascii_upper_in_place(out);
  return out;
}

}  // namespace noru::utf
