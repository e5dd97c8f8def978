#pragma once
// ASCII-only case changes and comparisons: A-Z and a-z change, every other byte is kept, so
// UTF-8 stays valid; the same whatever the C locale says. For codes, flags and names that are
// ASCII by definition; text for people wants noru::unicode's full case mapping. Pure
// functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace noru::utf {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
void to_ascii_lower_in_place(std::string& s);
void to_ascii_upper_in_place(std::string& s);
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);

// True when every byte is below 0x80.
constexpr bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

namespace detail {
template <class C>
constexpr C ascii_lower_unit(C c) {
  return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}
template <class C>
constexpr bool equals_ascii_ignoring_case(std::basic_string_view<C> a,
                                          std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_unit(a[i]) != ascii_lower_unit(b[i])) return false;
  return true;
}
}  // namespace detail

// Equal once A-Z are taken as a-z; every other byte must be the same.
constexpr bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return detail::equals_ascii_ignoring_case(a, b);
}
// The same over UTF-16 code units, for Windows names (module names, device paths).
constexpr bool equals_ascii_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return detail::equals_ascii_ignoring_case(a, b);
}

// Where `needle` first stands in `haystack` at or after `from`, A-Z taken as a-z in both;
// npos when nowhere.
constexpr std::size_t find_ascii_ignoring_case(std::string_view haystack, std::string_view needle,
                                               std::size_t from = 0) {
  for (std::size_t i = from; i <= haystack.size() && needle.size() <= haystack.size() - i; ++i)
    if (equals_ascii_ignoring_case(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

}  // namespace noru::utf
