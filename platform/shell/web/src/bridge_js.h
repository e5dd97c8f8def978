#pragma once
// The bridge module's source, compiled in from web/bridge.js. It holds the placeholders
// "__NORU_PLATFORM__" and "__NORU_ARCH__" (quotes included) for the server to fill in.

#include <string_view>

namespace noru::shell::web::detail {

std::string_view bridge_module_template();

}  // namespace noru::shell::web::detail
