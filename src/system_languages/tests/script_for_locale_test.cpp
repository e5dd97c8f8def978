/*
 * Checks which Chinese script a locale tag stands for, with nullopt for tags whose language is
 * neither zh nor yue.
 */
#include "system_languages/script_for_locale.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(ChineseScriptForLocale, ClassifiesByWholeSubtags) {
  using S = ChineseScript;
  // A script subtag outranks the region, so zh-Hans-HK is Simplified. Hant alone gives
  // TraditionalTw under zh but TraditionalHk under yue or with MO. Without either hint zh is
  // Simplified and yue TraditionalHk.
  const std::pair<std::string_view, std::optional<S>> cases[] = {
      {"zh-HK", S::TraditionalHk},      {"zh-Hant", S::TraditionalTw},
      {"zh-TW", S::TraditionalTw},      {"zh-Hans-HK", S::Simplified},
      {"zh-Hant-MO", S::TraditionalHk}, {"zh", S::Simplified},
      {"zh-CN", S::Simplified},         {"ZH_hk", S::TraditionalHk},
      {"zh-hantx", S::Simplified},      {"yue", S::TraditionalHk},
      {"yue-TW", S::TraditionalTw},     {"yue-Hans", S::Simplified},
      {"yue-Hant", S::TraditionalHk},   {"en-HK", std::nullopt},
      {"cmn-Hant-TW", std::nullopt},    {"", std::nullopt},
      {"ja-JP", std::nullopt},          {"zh--tw", S::TraditionalTw},
      {"ZH-\u0130", S::Simplified},  // full lower-casing: no ASCII-only shortcut breaks it
  };
  for (const auto& [tag, script] : cases) EXPECT_EQ(chinese_script_for_locale(tag), script) << tag;
}

}  // namespace
}  // namespace noru
