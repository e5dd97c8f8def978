#pragma once
// Levenshtein distance over bytes, bit-parallel: one word operation per text byte instead of
// one cell per byte pair. For comparing one key against many, build the pattern once.
// Plain values; a pattern may be shared by threads that only read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace noru {

class EditDistancePattern {
 public:
  explicit EditDistancePattern(std::string_view pattern);
  // The distance from the pattern to `text`, the same as `levenshtein_distance`.
  std::size_t distance(std::string_view text) const;

 private:
  std::string pattern_;
  std::array<std::uint64_t, 256> positions_{};  // bit i: pattern byte i is this byte
};

// The classic table, one cell per byte pair: the reference the pattern is checked against.
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

}  // namespace noru
