#pragma once
// The perfect hash over the asset keys, shared by the generator (which searches a seed once,
// at build time) and the lookup. Changing the hash changes every generated index: both sides
// must always compile this same header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace noru::config::asset_index {

// FNV-1a seeded, with a 64-bit finaliser so that the slot bits depend on every byte.
constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

struct Built {
  std::vector<std::uint32_t> slots;  // a key's position plus one, or 0
  std::uint64_t seed = 0;
};

// Finds a seed under which no two keys share a slot, starting with as many slots as keys and
// growing the table while a size yields none. None when two keys are equal (no seed could
// separate them). No keys: no slots.
inline std::optional<Built> build(std::span<const std::string_view> keys) {
  constexpr std::uint64_t kSeedsPerSize = 1u << 16;
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  Built built;
  if (keys.empty()) return built;
  std::size_t size = keys.size();
  for (;;) {
    for (std::uint64_t seed = 0; seed < kSeedsPerSize; ++seed) {
      built.slots.assign(size, 0);
      bool collided = false;
      for (std::size_t i = 0; i < keys.size() && !collided; ++i) {
        std::uint32_t& slot = built.slots[hash(keys[i], seed) % size];
        collided = slot != 0;
        slot = static_cast<std::uint32_t>(i + 1);
      }
      if (!collided) {
        built.seed = seed;
        return built;
      }
    }
    size += size / 4 + 1;
  }
}

}  // namespace noru::config::asset_index
