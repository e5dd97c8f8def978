/*
 * Checks the plain Levenshtein function and the precompiled EditDistancePattern against known
 * distances, then against each other on generated keys.
 */
#include "audio_toolkit/text/edit_distance.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace noru {
namespace {

// Swapping two neighbours costs 2, as the last pair shows; its 0xFF byte is negative where char is
// signed.
TEST(EditDistance, KnownDistances) {
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases{
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"kubernetis", "kubernetes", 1},
      {"at", "att", 1},
      {"kitten", "sitting", 3},
      {"chatgpt", "chat", 3},
      {"flaw", "lawn", 2},
      {"\xff\x01", "\x01\xff", 2}};
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(levenshtein_distance(a, b), want) << a << " " << b;
    EXPECT_EQ(EditDistancePattern(a).distance(b), want) << a << " " << b;
  }
}

// Pseudo-random keys over a small alphabet (many matches), on both sides of the 64-byte word.
TEST(EditDistance, BitParallelMatchesTheTable) {
  // A fixed seed makes each run repeat the same keys. The shifts take high bits, since the low
  // bits of such a generator repeat quickly.
  std::uint32_t state = 7;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  auto key = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>('a' + (next() >> 24) % 4);
    return s;
  };
  for (std::size_t m : {1, 2, 7, 31, 63, 64, 65, 90}) {
    for (int round = 0; round < 40; ++round) {
      const std::string a = key(m);
      // Lengths run from 0 to 99, so the second key may be empty or longer than 64.
      const std::string b = key((next() >> 20) % 100);
      ASSERT_EQ(EditDistancePattern(a).distance(b), levenshtein_distance(a, b)) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace noru
