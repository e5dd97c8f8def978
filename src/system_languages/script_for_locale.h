#pragma once
// The Chinese script a language tag implies.

#include <optional>
#include <string_view>

#include "settings/enums.h"

namespace noru {

// zh: Simplified with a hans subtag, else TraditionalHk with hk or mo, else TraditionalTw with
// hant or tw, else Simplified. yue: Simplified with hans, else TraditionalTw with tw, else
// TraditionalHk. Any other language: none. Case-blind; "_" counts as "-". Never AsTranscribed.
std::optional<ChineseScript> chinese_script_for_locale(std::string_view tag);

}  // namespace noru
