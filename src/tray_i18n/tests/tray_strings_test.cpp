/*
 * Checks the lookup of tray texts by locale: that the table is complete, how a tag falls back to a
 * key, a few exact texts, and concurrent first use. Most checks compare whole records, so they
 * hold without repeating the translations here.
 */
#include "tray_i18n/tray_strings.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace noru {
namespace {

constexpr std::string_view kKeys[] = {"ar", "bg", "ca", "cs", "da", "de", "en", "es",   "fr",
                                      "he", "hi", "id", "it", "ja", "ko", "ne", "nl",   "pl",
                                      "pt", "ru", "sv", "tr", "uk", "vi", "zh", "zh-TW"};

// Binding exactly 23 names stops compiling when a field is added or dropped.
std::vector<std::string> fields_of(const TrayStrings& s) {
  const auto& [f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17,
               f18, f19, f20, f21, f22, f23] = s;
  return {f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12,
          f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23};
}

TEST(TrayStringsForLocale, EveryKeyHasItsOwnCompleteRecord) {
  // Two keys with equal records collapse into one entry, so the size reaches the 26 keys only when
  // all records differ.
  std::set<std::vector<std::string>> distinct;
  for (std::string_view key : kKeys) {
    SCOPED_TRACE(key);
    auto fields = fields_of(tray_strings_for_locale(key));
    for (const auto& text : fields) {
      EXPECT_FALSE(text.empty());
      // A brace would be a placeholder left in a text that is shown as it stands.
      EXPECT_EQ(text.find('{'), std::string::npos) << text;
    }
    distinct.insert(std::move(fields));
  }
  // A key missing from the table would fall back to English and repeat its record.
  EXPECT_EQ(distinct.size(), std::size(kKeys));
}

TEST(TrayStringsForLocale, PicksTheRecordThroughTheFallBackChain) {
  // Each locale must give the record of the key beside it. "ZH-tw" matches a key apart from case;
  // "zh-Hans-HK" gives "zh" because the script outranks the region, while "zh-HK" without a script
  // gives "zh-TW". "zh-hantx" is not the script "hant" and drops to its base, and "iw" is not
  // treated as an alias of "he".
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "en"}, {"", "en"},           {"EN_us", "en"},      {"xx", "en"},
      {"nb-NO", "en"},      {"iw", "en"},         {"fil", "en"},        {"cmn-Hant-TW", "en"},
      {"de-AT", "de"},      {"pt-BR", "pt"},      {"he-IL", "he"},      {"ZH-tw", "zh-TW"},
      {"zh_TW", "zh-TW"},   {"ZH_hant", "zh-TW"}, {"zh-HK", "zh-TW"},   {"zh-Hant-MO", "zh-TW"},
      {"yue", "zh-TW"},     {"zh-CN", "zh"},      {"zh-Hans-HK", "zh"}, {"zh-hantx", "zh"},
      {"yue-Hans", "zh"},
  };
  for (const auto& [locale, key] : cases) {
    SCOPED_TRACE(locale.value_or("(absent)"));
    EXPECT_EQ(tray_strings_for_locale(locale), tray_strings_for_locale(key)) << key;
  }
}

TEST(TrayStringsForLocale, KeepsTheFixedTextsExactly) {
  const auto en = tray_strings_for_locale("en");
  EXPECT_EQ(en.check_updates, "Check for Updates...");
  EXPECT_EQ(en.paste_blocked_elevated_title, "Can't Paste into Admin Apps");
  EXPECT_EQ(en.secure_input_warning, "\u26A0 Shortcuts blocked by Secure Input");
  const auto zh = tray_strings_for_locale("zh");
  EXPECT_EQ(zh.quit, "退出");
  EXPECT_EQ(zh.file_post_process_failed_title, "已转录，未经后处理");
  const auto tw = tray_strings_for_locale("zh-TW");
  EXPECT_EQ(tw.quit, "結束");
  EXPECT_EQ(tw.paste_blocked_elevated_title, "無法貼上到系統管理員應用程式");
  EXPECT_EQ(tray_strings_for_locale("ja").settings, "設定…");
}

// Under ctest each test runs in its own process, so these two calls are the table's first use.
TEST(TrayStringsForLocale, ConcurrentFirstCallersGetTheSameRecord) {
  // The latch opens once both threads have arrived, which brings their lookups as close together
  // as possible.
  std::latch start(2);
  TrayStrings seen[2];
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      out = tray_strings_for_locale("de-AT");
    });
  }
  // Both threads write into `seen` and use `start` by reference, so they must end before the
  // results are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen[0], seen[1]);
  // Equal results alone could both be wrong in the same way; this ties them to the German record.
  EXPECT_EQ(seen[0], tray_strings_for_locale("de"));
}

}  // namespace
}  // namespace noru
