#pragma once
// ASCII-only case changes: A-Z and a-z change, every other byte is kept, so UTF-8 stays valid.
// For codes, flags and names that are ASCII by definition; text for people wants
// noru::unicode's full case mapping. Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace noru::utf {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
void to_ascii_lower_in_place(std::string& s);
void to_ascii_upper_in_place(std::string& s);
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);

}  // namespace noru::utf
