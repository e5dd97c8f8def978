#pragma once
// ISO 639: the English reference names and the two-letter codes' three-letter ones, generated at
// build time from iso-codes (tools/gen_iso_639.py). Constant tables: safe from any thread.

#include <span>
#include <string_view>

namespace noru::iso639 {

struct IsoLanguageName {
  std::string_view code;
  std::string_view name;
};

struct IsoCodePair {
  std::string_view two;    // ISO 639-1
  std::string_view three;  // ISO 639-3, the individual language or the macrolanguage
};

// Sorted by code (bytes), each code once.
extern const std::span<const IsoLanguageName> two_letter_names;    // ISO 639-1
extern const std::span<const IsoLanguageName> three_letter_names;  // ISO 639-3
// Sorted by the two-letter code.
extern const std::span<const IsoCodePair> two_letter_codes;

}  // namespace noru::iso639
