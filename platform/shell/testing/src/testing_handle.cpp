/*
 * Reaches behind the public handle and builder so that tests can run headless and learn the page
 * server's addresses.
 */
#include "shell/testing/handle.h"

#include "app_core.h"
#include "shell/browser/window_core.h"

namespace noru::shell::testing {

struct HandleAccess {
  static detail::AppCore& core(const AppHandle& app) {
    // The cast is unchecked: it relies on `core_` pointing to an `AppCore`.
    return static_cast<detail::AppCore&>(*app.core_);
  }
  static Builder::Config& config(Builder& builder) { return *builder.config_; }
};

void force_headless(Builder& builder) { HandleAccess::config(builder).is_headless = true; }

std::optional<std::string> page_url(const AppHandle& app, std::string_view label) {
  detail::AppCore& core = HandleAccess::core(app);
  if (!core.server) return std::nullopt;
  // An open window supplies its own configured path; an unknown label falls through to "/".
  if (auto window = core.windows.find(label))
    return core.server->page_url(window->options.label, window->options.url);
  return core.server->page_url(std::string(label), "/");
}

std::optional<std::string> server_origin(const AppHandle& app) {
  detail::AppCore& core = HandleAccess::core(app);
  if (!core.server) return std::nullopt;
  return core.server->origin();
}

}  // namespace noru::shell::testing
