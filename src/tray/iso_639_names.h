#pragma once
// The English reference names of ISO 639-3, generated at build time from iso-codes
// (tools/gen_language_names.py). Constant tables: safe from any thread.

#include <span>
#include <string_view>

namespace noru::iso639 {

struct IsoLanguageName {
  std::string_view code;
  std::string_view name;
};

// Sorted by code (bytes), each code once.
extern const std::span<const IsoLanguageName> two_letter_names;    // ISO 639-1
extern const std::span<const IsoLanguageName> three_letter_names;  // ISO 639-3

}  // namespace noru::iso639
