/*
 * Covers the way from Windows' language lists to the page: reading the tags, cutting them down to
 * suggested languages and a Chinese script, and writing those out as one script statement. The
 * reading tests set simulated Windows lists that outlast a test, so their fixture resets them.
 */
#include "system_languages/system_languages.h"

#include <gtest/gtest.h>

#include "win32/testing/languages.h"

namespace noru {
namespace {

using S = ChineseScript;

bool supported(std::string_view code) {
  // std::less<> lets contains() compare a string_view without building a string.
  static const std::set<std::string, std::less<>> kCodes{"de", "en",  "es", "fr", "it", "nb",
                                                         "he", "fil", "jv", "ja", "zh", "yue"};
  return kCodes.contains(code);
}

TEST(SuggestLanguages, TakesThreeSupportedCodesThenEnglish) {
  // Unsupported codes take no slot and duplicates count once after mapping: no and nb-NO both
  // become nb. English is added after the three unless it is already among them.
  const struct {
    std::vector<std::string> tags;
    std::vector<std::string> languages;
    std::optional<S> script;
  } cases[] = {
      {{"de-DE", "fr-FR", "it-IT", "es-ES"}, {"de", "fr", "it", "en"}, std::nullopt},
      {{"en-US", "en-GB", "de-DE"}, {"en", "de"}, std::nullopt},
      {{"xx-XX", "qq", "de", "fr", "it"}, {"de", "fr", "it", "en"}, std::nullopt},
      {{"no", "nb-NO", "iw-IL", "tl"}, {"nb", "he", "fil", "en"}, std::nullopt},
      {{"ja-JP", "zh-HK"}, {"ja", "zh", "en"}, S::TraditionalHk},
      {{"de", "fr", "it", "zh-TW"},
       {"de", "fr", "it", "en"},
       S::TraditionalTw},  // every tag counts for the script
      {{}, {"en"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = suggest_languages(c.tags, supported);
    EXPECT_EQ(got.languages, c.languages);
    EXPECT_EQ(got.chinese_script, c.script);
  }
}

TEST(SystemLanguageScript, IsCompactJsonInOneStatement) {
  EXPECT_EQ(system_language_script({{"en"}, std::nullopt}),
            R"(window.__NORU_SYSTEM_LANGUAGES__ = {"languages":["en"],"chinese_script":null};)");
  EXPECT_EQ(
      system_language_script({{"de", "zh", "en"}, S::Simplified}),
      R"(window.__NORU_SYSTEM_LANGUAGES__ = {"languages":["de","zh","en"],"chinese_script":"simplified"};)");
}

class ReadSystemLanguages : public ::testing::Test {
 protected:
  void TearDown() override { win32sim::reset_languages(); }
};

TEST_F(ReadSystemLanguages, FallsBackToTheDisplayLanguagesWithANote) {
  // 0xD800 is a lone surrogate and not valid UTF-16, so the middle entry is missing from the
  // expected fallback list.
  win32sim::set_ui_languages({u"fr-FR", std::u16string{u'x', char16_t(0xD800)}, u"de-DE"});

  win32sim::set_preferred_languages({"de-DE", "zh-Hant-TW"});
  EXPECT_EQ(read_system_languages(), (SystemLanguages{{"de-DE", "zh-Hant-TW"}, std::nullopt}));

  win32sim::set_preferred_languages({});
  EXPECT_EQ(
      read_system_languages(),
      (SystemLanguages{{"fr-FR", "de-DE"},
                       "Windows listed no preferred languages; using the display languages"}));

  win32sim::fail_preferred_languages("Class not registered", static_cast<HRESULT>(0x80040154u));
  EXPECT_EQ(read_system_languages().note,
            "Couldn't read Windows' preferred languages (Class not registered (0x80040154)); using "
            "the display "
            "languages");

  // With the display languages failing too, the list comes back empty.
  win32sim::fail_ui_languages(87);
  EXPECT_EQ(read_system_languages().languages, std::vector<std::string>{});
}

TEST_F(ReadSystemLanguages, DeclaresTheApartmentOnceWhenComIsMissing) {
  win32sim::set_preferred_languages({"ja-JP"});
  win32sim::require_mta();
  EXPECT_EQ(read_system_languages(), (SystemLanguages{{"ja-JP"}, std::nullopt}));
  // The single count goes with a normal result: no fallback note, so the read succeeded once the
  // apartment was declared.
  EXPECT_EQ(win32sim::mta_usage_count(), 1);
}

TEST(SupportedLanguages, AreTheCatalogsDictationLanguages) {
  for (std::string_view code : {"en", "zh", "yue", "nb", "he", "fil"})
    EXPECT_TRUE(is_supported_app_language(code)) << code;
  // Codes must match exactly, so a raw tag such as en-US has to be reduced to en first.
  for (std::string_view code : {"no", "EN", "en-US", "ceb", ""})
    EXPECT_FALSE(is_supported_app_language(code)) << code;
}

}  // namespace
}  // namespace noru
