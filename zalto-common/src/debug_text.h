#pragma once
// Pieces of the debug forms the error types share.

#include <optional>
#include <string>
#include <string_view>

namespace zalto::recorder::detail {

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

// Some("...") or None.
std::string quoted_option(const std::optional<std::string>& text);

}  // namespace zalto::recorder::detail
