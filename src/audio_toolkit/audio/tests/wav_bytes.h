#pragma once
// RIFF WAVE files byte by byte, for the tests of the readers: well-formed or broken on purpose.

#include <cstdint>
#include <string>
#include <string_view>

namespace noru::test_support {

// `v` in `bytes` little-endian bytes.
inline std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// A chunk with its size, padded to an even length.
inline std::string chunk(std::string_view id, const std::string& body) {
  std::string s(id);
  s += le(body.size(), 4) + body;
  if (body.size() % 2 == 1) s.push_back('\0');
  return s;
}

// The 16-byte body of a plain fmt chunk.
inline std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits) {
  const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) + le(block, 2) +
         le(bits, 2);
}

// The 40-byte body of an extensible fmt chunk whose sub-format is the plain `sub_tag`.
inline std::string extensible_body(std::uint16_t sub_tag, std::uint16_t channels,
                                   std::uint32_t rate, std::uint16_t bits) {
  // cbSize 22, valid bits, channel mask, then the sub-format GUID (its first two bytes the tag).
  return fmt_body(0xFFFE, channels, rate, bits) + le(22, 2) + le(bits, 2) + le(0, 4) +
         le(sub_tag, 2) +
         std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
}

// The RIFF header around `chunks`.
inline std::string riff(const std::string& chunks) {
  return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

}  // namespace noru::test_support
