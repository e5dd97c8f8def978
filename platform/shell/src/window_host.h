#pragma once
// What puts one window on screen. The window layer keeps the window's state and calls its host;
// a headless window has no host. The Chromium host runs one browser process per window in app
// mode, driven over --remote-debugging-pipe.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/window.h"

namespace noru::shell::detail {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Starts the browser when it is not running and loads `url`, else brings it to the front.
  virtual Status show(const std::string& url) = 0;
  // Ends the browser (its next show starts it again and loads the page afresh).
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status set_bounds(std::optional<LogicalPosition> position,
                            std::optional<LogicalSize> size) = 0;
  virtual bool running() const = 0;
};

struct ChromiumOptions {
  std::filesystem::path browser;       // the executable
  std::filesystem::path profile_dir;   // `<data folder>/<label>/`
  WindowOptions window;                // title, sizes and flags
  bool no_sandbox = false;             // only when running as root
  // The user closed the window (the target went away, or the browser ended by itself).
  // Called on the host's reader thread.
  std::function<void()> on_closed;
};

// The Chromium executable on PATH ("chromium", then "chromium-browser"), when there is a
// display (DISPLAY or WAYLAND_DISPLAY) to show it on.
std::optional<std::filesystem::path> find_browser();

Result<std::unique_ptr<WindowHost>> make_chromium_host(ChromiumOptions options,
                                                       ThreadFactory& threads);

}  // namespace noru::shell::detail
