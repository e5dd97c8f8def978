/*
 * Computes byte-wise edit distance in two ways that give the same result. A pattern of up to 64
 * bytes keeps a position mask per byte value and updates a whole table column with a few word
 * operations; a longer one has no masks and must go to the table, which holds a single row.
 */
#include "audio_toolkit/text/edit_distance.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace noru {

EditDistancePattern::EditDistancePattern(std::string_view pattern) : pattern_(pattern) {
  if (pattern_.size() > 64) return;  // too long for one word: `distance` uses the table
  for (std::size_t i = 0; i < pattern_.size(); ++i)
    positions_[static_cast<unsigned char>(pattern_[i])] |= std::uint64_t{1} << i;
}

std::size_t EditDistancePattern::distance(std::string_view text) const {
  const std::size_t m = pattern_.size();
  if (m == 0) return text.size();
  if (m > 64) return levenshtein_distance(pattern_, text);
  // Vertical deltas of the current column as bit vectors (+1 in `plus`, -1 in `minus`).
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  // The first column rises by one per row, hence all +1 deltas and a score of m. Shifting by 64
  // would be undefined, so that length has its own case.
  std::uint64_t plus = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
  std::uint64_t minus = 0;
  std::size_t score = m;
  for (const char c : text) {
    const std::uint64_t eq = positions_[static_cast<unsigned char>(c)];
    const std::uint64_t xv = eq | minus;
    const std::uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
    std::uint64_t h_plus = minus | ~(xh | plus);
    std::uint64_t h_minus = plus & xh;
    // The score follows the bottom row only, and must read its bit before the shifts move it.
    if (h_plus & last) ++score;
    else if (h_minus & last) --score;
    h_plus = (h_plus << 1) | 1;  // the top row grows by one per text byte
    h_minus <<= 1;
    plus = h_minus | ~(xv | h_plus);
    minus = h_plus & xv;
  }
  return score;
}

std::size_t levenshtein_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Saves the upper-left cell, which the in-place update overwrites.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace noru
