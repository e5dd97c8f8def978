#pragma once
// What the page server serves under the application's own origin.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace noru::shell {

struct Asset {
  std::string bytes;
  std::string content_type;
};

// Resolves a requested path (as sent, percent-escapes and all) to an asset, or none.
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

}  // namespace noru::shell
