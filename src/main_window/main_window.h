#pragma once
// The main window (label `main`) and what happens to every window's events.

#include <filesystem>
#include <functional>
#include <optional>

#include "app_info/app_info.h"
#include "shell/app_handle.h"
#include "shell/window.h"
#include "tray/tray.h"

namespace noru {

// The main window as the desktop start creates it: hidden until show_main_window. Its browser
// data goes to `webview` in the portable data folder in portable mode, else to the shell's
// default folder.
shell::WindowOptions main_window_options(
    const std::optional<std::filesystem::path>& portable_data_dir);

// Restores, shows and focuses the main window, each step tried even when the one before
// failed; every failure is logged and swallowed. Callable from any thread.
void show_main_window(const shell::AppHandle& app);

using TraySync = std::function<void(const shell::AppHandle& app)>;

// Closing a window only hides it; a change of the system theme refreshes the tray icon
// through `tray_sync`. Runs on the main thread.
void handle_window_event(const shell::AppHandle& app, const shell::WebviewWindow& window,
                         const shell::WindowEvent& event,
                         const TraySync& tray_sync = request_tray_sync);

// Switches the browser's own accelerator keys off in the main window's web view. A failing
// step is logged once and the rest skipped; every reference taken is released. Main thread.
void disable_browser_accelerators(ICoreWebView2Controller* controller);

}  // namespace noru
