/*
 * Checks a table of tags against their primary codes: the part before the first dash or
 * underscore, with ASCII letters lower-cased and legacy codes replaced.
 */
#include "system_languages/language_code.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(PrimaryLanguageCode, KeepsThePrimarySubtagAndReplacesLegacyCodes) {
  // The replacement comes after lower-casing, so NO gives nb just as no does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zh-Hant-TW", "zh"}, {"pt_BR", "pt"},
      {"yue-HK", "yue"},    {"EN-us", "en"},
      {"de", "de"},         {"no", "nb"},
      {"nb-NO", "nb"},      {"tl", "fil"},
      {"iw-IL", "he"},      {"jw", "jv"},
      {"NO", "nb"},         {"", ""},
      {"-x", ""},           {"\u00C9s-x", "\u00C9s"},
  };
  for (const auto& [tag, code] : cases) EXPECT_EQ(primary_language_code(tag), code) << tag;
}

}  // namespace
}  // namespace noru
