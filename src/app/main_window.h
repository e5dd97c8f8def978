#pragma once
// The main window (label `main`): the one way the program brings it to the front.

#include <filesystem>
#include <optional>

#include "shell/app.h"
#include "shell/window.h"

namespace noru {

inline constexpr const char* kMainWindowLabel = "main";

// The main window as the desktop start creates it: hidden until show_main_window. Its browser
// data goes to `webview` in the portable data folder in portable mode, else to the shell's
// default folder.
shell::WindowOptions main_window_options(const std::optional<std::filesystem::path>& portable_data_dir);

// Restores, shows and focuses the main window; every failure is logged and swallowed.
// Callable from any thread. Until the shell has windows there is never a `main`, so this only
// logs that it is missing.
void show_main_window(const shell::AppHandle& app);

// Switches the browser's own accelerator keys off in the main window's web view. A failing
// step is logged once and the rest skipped; every reference taken is released. Main thread.
void disable_browser_accelerators(ICoreWebView2Controller* controller);

}  // namespace noru
