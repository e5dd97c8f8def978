/*
 * Table tests for the normalising of language codes and for the order in which display names are
 * picked, down to codes that no table knows.
 */
#include "tray/language_names.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

// A separator in front leaves nothing, so "-de" gives the empty string, and bytes outside ASCII
// pass through unchanged.
TEST(NormalizeLanguageCode, LowerCasesCutsAndMapsTheOldCodes) {
  const struct {
    const char* code;
    const char* normalized;
  } cases[] = {
      {"de", "de"},    {"EN-us", "en"}, {"zh_Hant", "zh"}, {"pt-BR-x", "pt"}, {"no", "nb"},
      {"NO-no", "nb"}, {"tl", "fil"},   {"iw", "he"},      {"jw", "jv"},      {"auto", "auto"},
      {"", ""},        {"-de", ""},     {"Ä-x", "Ä"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_language_code(c.code), c.normalized) << c.code;
}

// Names are looked up after normalising: "no" becomes "nb" and finds the preferred "Norwegian",
// while "sw" has no preferred name and shows the reference name, bracket included.
TEST(LanguageDisplayName, PreferredNamesThenIsoReferenceNamesThenTheCode) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {
      {"el", "Greek"},     {"ht", "Haitian Creole"},
      {"no", "Norwegian"}, {"pa", "Punjabi"},
      {"ps", "Pashto"},    {"yue", "Cantonese"},
      {"de", "German"},    {"EN-gb", "English"},
      {"iw", "Hebrew"},    {"tl", "Filipino"},
      {"jw", "Javanese"},  {"nn", "Norwegian Nynorsk"},
      {"zh", "Chinese"},   {"deu", "German"},
      {"haw", "Hawaiian"}, {"sw", "Swahili (macrolanguage)"},
      {"qq", "qq"},        {"zzz", "zzz"},
      {"auto", "auto"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(language_display_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace noru
