#pragma once
// Hexadecimal digits: the one table every encoder writes from and the one digit reader.
// Pure functions, safe from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace noru::utf {

inline constexpr std::string_view kHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for 0-9 and a-f: the digits of the lower-case form that digests are kept in.
constexpr bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Two digits for `byte`, the high one first, from `digits` (one of the tables above).
inline void append_hex_byte(std::string& out, unsigned char byte,
                            std::string_view digits = kHexDigits) {
  out += digits[byte >> 4];
  out += digits[byte & 0x0f];
}

// Two lower-case digits per byte, in order: {0x0f, 0xa0} is "0fa0".
inline std::string to_hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) append_hex_byte(out, b);
  return out;
}

}  // namespace noru::utf
