/*
 * Converts language codes between two and three letters through one shared table, giving nullopt
 * for an unknown code.
 */
#include "audio_toolkit/text/text_language.h"

#include <algorithm>

#include "system_languages/iso_639.h"

namespace noru {

std::optional<std::string_view> iso639_1_to_3(std::string_view two) {
  const auto& codes = iso639::two_letter_codes;
  // The binary search needs the table sorted by `two`; an absent code lands on a neighbour, so
  // equality is checked afterwards.
  const auto it = std::lower_bound(
      codes.begin(), codes.end(), two,
      [](const iso639::IsoCodePair& pair, std::string_view key) { return pair.two < key; });
  if (it == codes.end() || it->two != two) return std::nullopt;
  return it->three;
}

std::optional<std::string_view> iso639_3_to_1(std::string_view three) {
  for (const auto& pair : iso639::two_letter_codes)
    if (pair.three == three) return pair.two;
  return std::nullopt;
}

}  // namespace noru
