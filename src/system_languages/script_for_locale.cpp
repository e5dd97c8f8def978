/*
 * Lower-cases a tag, splits it into subtags and picks a script from the first subtag and the
 * presence of others. Subtags after the first count wherever they stand.
 */
#include "system_languages/script_for_locale.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode/unicode.h"

namespace noru {

std::optional<ChineseScript> chinese_script_for_locale(std::string_view tag) {
  std::string lowered = unicode::to_lower(tag);
  std::replace(lowered.begin(), lowered.end(), '_', '-');

  std::vector<std::string_view> subtags;
  std::string_view rest = lowered;
  for (;;) {
    auto dash = rest.find('-');
    // Without a dash this takes all that is left, so even an empty tag yields one subtag and
    // front() is valid.
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  auto has = [&](std::string_view subtag) {
    return std::find(subtags.begin(), subtags.end(), subtag) != subtags.end();
  };

  if (subtags.front() == "zh") {
    if (has("hans")) return ChineseScript::Simplified;
    // Tested before hant, so "zh-Hant-HK" gives TraditionalHk.
    if (has("hk") || has("mo")) return ChineseScript::TraditionalHk;
    if (has("hant") || has("tw")) return ChineseScript::TraditionalTw;
    return ChineseScript::Simplified;
  }
  if (subtags.front() == "yue") {
    if (has("hans")) return ChineseScript::Simplified;
    if (has("tw")) return ChineseScript::TraditionalTw;
    return ChineseScript::TraditionalHk;
  }
  return std::nullopt;
}

}  // namespace noru
