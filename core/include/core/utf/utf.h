#pragma once
// UTF-8 and UTF-16 encoding, decoding and validation, without ICU, so the Windows-facing
// libraries can link it. Pure functions, safe from any thread. Where invalid bytes can reach a
// function, it says what it does with them (it never crashes).

#include <cstddef>
#include <string>
#include <string_view>

namespace noru::utf {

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

// The longest start of `bytes` of at most `max_bytes` bytes that does not end inside a
// character: a cut that would split one (or a truncated start of one) moves back to its first
// byte. Invalid bytes count one by one, so the cut never moves back over them.
std::string_view prefix_at_boundary(std::string_view bytes, std::size_t max_bytes);

// UTF-8 to UTF-16, lossy like `decode_lossy` on invalid input.
std::u16string to_utf16(std::string_view utf8);
// True when every surrogate of `utf16` is half of a pair.
bool is_valid_utf16(std::u16string_view utf16);
// UTF-16 to UTF-8; each lone surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view utf16);

}  // namespace noru::utf
