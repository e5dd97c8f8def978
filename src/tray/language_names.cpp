/*
 * Turns a language code into the English name shown in the tray: the code is normalised first,
 * then looked up in a short list of overrides, then in the sorted ISO table that fits its length,
 * and the normalised code comes back when none of them knows it.
 */
#include "tray/language_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "system_languages/iso_639.h"
#include "system_languages/language_code.h"

namespace noru {
namespace {

// Names the tray prefers over the ISO reference names ("Modern Greek (1453-)", "Panjabi").
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPreferredNames{{
    {"el", "Greek"},
    {"ht", "Haitian Creole"},
    {"nb", "Norwegian"},
    {"pa", "Punjabi"},
    {"ps", "Pashto"},
    {"yue", "Cantonese"},
}};

std::optional<std::string_view> iso_name(std::span<const iso639::IsoLanguageName> table,
                                         std::string_view code) {
  const auto found = std::lower_bound(
      table.begin(), table.end(), code,
      [](const iso639::IsoLanguageName& entry, std::string_view key) { return entry.code < key; });
  // The search stops at the first entry not below `code`, which may be a neighbour, so only an
  // exact match counts.
  if (found == table.end() || found->code != code) return std::nullopt;
  return found->name;
}

}  // namespace

std::string normalize_language_code(std::string_view code) { return primary_language_code(code); }

std::string language_display_name(std::string_view code) {
  std::string normalized = normalize_language_code(code);
  for (const auto& [preferred_code, name] : kPreferredNames)
    if (normalized == preferred_code) return std::string(name);
  std::optional<std::string_view> name;
  // "tl" is "fil" by now and goes to the three-letter table; "auto" has four bytes, fits neither
  // and is returned itself.
  if (normalized.size() == 2) name = iso_name(iso639::two_letter_names, normalized);
  if (normalized.size() == 3) name = iso_name(iso639::three_letter_names, normalized);
  return name ? std::string(*name) : normalized;
}

}  // namespace noru
