#pragma once
// Unicode text helpers: UTF-8 decoding and validation, white space, case mapping, UTF-16.
// Pure functions, safe from any thread. Inputs are UTF-8 unless a name says otherwise; where
// invalid bytes can reach a function, it says what it does with them (it never crashes).

#include <cstddef>
#include <string>
#include <string_view>

namespace noru::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of UTF-8 decoding. `length` is never 0 for a non-empty input; for an invalid
// sequence it covers the maximal subpart (a truncated but otherwise well-formed prefix, or
// else one byte) and `code_point` is U+FFFD.
struct Decoded {
  char32_t code_point = kReplacementCharacter;
  std::size_t length = 0;
  bool is_valid = false;
};

// Decodes the code point at the start of `bytes`; an empty input gives length 0.
Decoded decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 comes back unchanged; each maximal invalid subpart becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The Unicode White_Space property. U+FEFF (byte-order mark) is not white space.
bool is_white_space(char32_t code_point);

// Drops leading and trailing Unicode white space. Invalid bytes count as text: they end
// the trim on their side. The result views `utf8`.
std::string_view trim_white_space(std::string_view utf8);

// ASCII-only case changes: A-Z and a-z change, every other byte is kept (UTF-8 stays valid).
constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
void to_ascii_lower_in_place(std::string& s);
void to_ascii_upper_in_place(std::string& s);
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);

// Full Unicode case mapping with the root locale's rules (no Turkish or Lithuanian tailoring):
// "İ" lower-cases to "i̇", "ß" upper-cases to "SS", a final sigma becomes "ς". Invalid input
// is decoded lossily first, so its invalid subparts come back as U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// UTF-8 to UTF-16, lossy like `decode_lossy` on invalid input.
std::u16string to_utf16(std::string_view utf8);
// True when every surrogate of `utf16` is half of a pair.
bool is_valid_utf16(std::u16string_view utf16);
// UTF-16 to UTF-8; each lone surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view utf16);

}  // namespace noru::text
