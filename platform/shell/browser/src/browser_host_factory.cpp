#include "core/log/log.h"
#include "shell/browser/window_core.h"
#include "shell/browser/window_host.h"

namespace noru::shell::detail {

WindowHostFactory browser_host_factory(const ShellPaths& paths, ThreadFactory& threads,
                                       const Environment& env) {
  return [webview_dir = paths.webview_data_dir, is_private = paths.is_webview_data_private,
          &threads, &env](const WindowOptions& window, const std::string& origin,
                          std::function<void()> on_closed) -> Result<std::unique_ptr<WindowHost>> {
    auto browser = find_browser(env);
    if (!browser) return nullptr;
    std::filesystem::path parent = window.data_directory;
    if (parent.empty() && webview_dir) parent = *webview_dir;
    if (parent.empty()) {
      NORU_WARN(kTarget, "no web view folder for window `{}`: it stays headless", window.label);
      return nullptr;
    }
    ChromiumOptions options;
    options.browser = std::move(*browser);
    options.origin = origin;
    options.profile_dir = parent / window.label;
    options.is_profile_private = is_private && window.data_directory.empty();
    options.window = window;
    // A window that is never focused is one the program shows by itself when something happens
    // (the overlay at a key press): it must draw at once.
    options.keeps_browser = !window.focusable;
    options.on_closed = std::move(on_closed);
    return make_chromium_host(std::move(options), threads);
  };
}

}  // namespace noru::shell::detail
