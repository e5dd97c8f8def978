#pragma once
// Eight bytes at a time: the word arithmetic of the reader's and the writer's string scans.

#include <bit>
#include <cstdint>
#include <cstring>

namespace noru::json::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// High bit set in each byte of `v` that is zero (exact for the lowest such byte).
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// The eight bytes at `p`, the first of them in the lowest byte.
inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

}  // namespace noru::json::detail
