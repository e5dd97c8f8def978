/*
 * Checks the decision, the table choice and the converters' behaviour on success, on failure and
 * under concurrent first use. The first two are pure functions tested by listed cases, while the
 * converter tests run real OpenCC conversions and so need its installed configuration and
 * dictionaries. The creation counter shows when a converter is opened and that a later call reuses
 * it.
 */
#include "chinese_script/chinese_script.h"

#include <fstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

// 汉语 (simplified) and 漢語 (traditional).
constexpr std::string_view kSimplified = "\xE6\xB1\x89\xE8\xAF\xAD";
constexpr std::string_view kTraditional = "\xE6\xBC\xA2\xE8\xAA\x9E";

TEST(DecideChineseConversion, LanguageHanAndKana) {
  using C = ChineseConversion;
  // The rows cover case, both separators and the edges of the character ranges. "jav" converts
  // although it begins with "ja", because the whole subtag is compared. The middle dot row
  // converts because that mark is not counted as kana, while one hiragana or half-width kana
  // beside a Han character blocks conversion.
  const struct {
    std::string_view text;
    std::optional<std::string_view> language;
    ChineseConversion want;
  } cases[] = {
      {kSimplified, std::nullopt, C::Convert},
      {kSimplified, "zh-TW", C::Convert},
      {kSimplified, "en", C::Convert},
      {kSimplified, "yue", C::ConvertCantonese},
      {kSimplified, "YUE_HK", C::ConvertCantonese},
      {kSimplified, "ja", C::NoConversion},
      {kSimplified, "JA-JP", C::NoConversion},
      {kSimplified, "Ko", C::NoConversion},
      {kSimplified, "jav", C::Convert},
      {"hello", std::nullopt, C::NoConversion},
      {"\xE3\x81\x82 + 汉", "zh", C::NoConversion},            // hiragana あ
      {"\xEF\xBD\xB1 + 汉", std::nullopt, C::NoConversion},    // half-width ｱ
      {"\xE3\x83\xBB\xE6\xB1\x89", std::nullopt, C::Convert},  // middle dot ・
      {"\xF0\xA0\x80\x80", std::nullopt, C::Convert},          // U+20000
      {"\xE3\x90\x80", std::nullopt, C::Convert},              // U+3400
      {"\xEF\xA4\x80", std::nullopt, C::Convert},              // U+F900
      {"\xE2\xBA\x80", std::nullopt, C::NoConversion},         // radical U+2E80
  };
  for (const auto& c : cases) {
    // Names the failing row's text in the output, since all rows share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decide_chinese_conversion(c.text, c.language), c.want);
  }
}

// Both flag values are tried for each script, which pins down that only Simplified reacts to the
// flag.
TEST(ChineseTableFor, SettingAndCantoneseFlag) {
  using S = ChineseScript;
  using T = ChineseTable;
  EXPECT_EQ(chinese_table_for(S::AsTranscribed, false), std::nullopt);
  EXPECT_EQ(chinese_table_for(S::AsTranscribed, true), std::nullopt);
  EXPECT_EQ(chinese_table_for(S::Simplified, false), T::Tw2sp);
  EXPECT_EQ(chinese_table_for(S::Simplified, true), T::Hk2s);
  EXPECT_EQ(chinese_table_for(S::TraditionalTw, false), T::S2tw);
  EXPECT_EQ(chinese_table_for(S::TraditionalTw, true), T::S2tw);
  EXPECT_EQ(chinese_table_for(S::TraditionalHk, false), T::S2hk);
  EXPECT_EQ(chinese_table_for(S::TraditionalHk, true), T::S2hk);
}

TEST(ChineseConverters, ConvertsWithTheInstalledTables) {
  ChineseConverters converters;
  EXPECT_EQ(converters.convert(kSimplified, false, ChineseScript::AsTranscribed), kSimplified);
  // AsTranscribed has no table, so convert returns before a converter is requested.
  EXPECT_EQ(converters.creation_attempts(), 0);
  EXPECT_EQ(converters.convert(kSimplified, false, ChineseScript::TraditionalTw), kTraditional);
  EXPECT_EQ(converters.convert(kSimplified, true, ChineseScript::TraditionalHk), kTraditional);
  EXPECT_EQ(converters.convert(kTraditional, false, ChineseScript::Simplified), kSimplified);
  EXPECT_EQ(converters.convert(kTraditional, true, ChineseScript::Simplified), kSimplified);
  // The four conversions above use S2tw, S2hk, Tw2sp and Hk2s in turn, one creation each. The call
  // below goes through the process-wide instance and would not change this count.
  EXPECT_EQ(converters.creation_attempts(), 4);
  EXPECT_EQ(convert_chinese_script(kSimplified, false, ChineseScript::TraditionalTw), kTraditional);
}

TEST(ChineseConverters, AFailedCreationIsLoggedOnceAndKeepsTheText) {
  test_support::TempDir dir;
  // A regular file stands where the folder should be, so no configuration file can be opened
  // beneath it.
  const auto not_a_folder = dir.path() / "tables";
  std::ofstream(not_a_folder) << "a file where the tables' folder must be";
  test_support::LogCapture log;
  ChineseConverters converters(not_a_folder);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(converters.convert(kSimplified, false, ChineseScript::TraditionalTw), kSimplified);
  // Three conversions but one attempt: the first failure leaves the slot empty with its once flag
  // set, and later calls just find null.
  EXPECT_EQ(converters.creation_attempts(), 1);
  const auto lines = log.lines();
  // Has to be an ASSERT, because lines[0] below would be out of range on an empty log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("ERROR noru_app_lib::chinese_script Failed to initialize "
                           "OpenCC converter: "));
  EXPECT_TRUE(lines[0].ends_with(". Keeping the original script."));
}

TEST(ChineseConverters, ConcurrentFirstUseCreatesOnce) {
  ChineseConverters converters;
  // Sized before the threads start, so the elements don't move and each thread writes only its own
  // string.
  std::vector<std::string> results(8);
  {
    // Leaving this block destroys the jthreads, which joins them, so the results are complete
    // before they are read.
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back(
          [&] { r = converters.convert(kSimplified, false, ChineseScript::TraditionalHk); });
  }
  // All eight threads ask for the same table; one runs the creation while any others arriving
  // meanwhile wait in call_once, then share its converter.
  EXPECT_EQ(converters.creation_attempts(), 1);
  for (const auto& r : results) EXPECT_EQ(r, kTraditional);
}

}  // namespace
}  // namespace noru
