#pragma once
// What puts one window on screen. The window layer keeps the window's state and calls its host;
// a headless window has no host. The Chromium host runs one browser process per window in app
// mode, driven over --remote-debugging-pipe.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "core/env/env.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"
#include "shell/window.h"

namespace noru::shell::detail {

// The inner size of a window whose options give none.
inline constexpr LogicalSize kDefaultWindowSize{800, 600};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Starts the browser when it is not running and loads `url`, else brings it to the front (a
  // window that is never focused is only put back on screen).
  virtual Status show(const std::string& url) = 0;
  // Ends the browser (its next show starts it again and loads the page afresh), unless the host
  // keeps its browser: then the window goes off screen with its page loaded.
  virtual Status hide() = 0;
  // A host that keeps its browser starts it off screen with `url` loaded, so that even the
  // first show draws at once; any other does nothing. The start runs on a thread of its own:
  // this returns once it is under way, a show meanwhile waits for it, and the other operations
  // keep their bounds for the show.
  virtual Status prepare(const std::string& url) {
    (void)url;
    return {};
  }
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status set_bounds(std::optional<LogicalPosition> position,
                            std::optional<LogicalSize> size) = 0;
  // Whether the page is on screen: false before the first show, after hide (a kept browser
  // too), and once the user closed the window. Every call is safe from any thread; the operations
  // run one at a time.
  virtual bool running() const = 0;
};

struct ChromiumOptions {
  std::filesystem::path browser;  // the executable
  // The page server's origin ("http://127.0.0.1:<port>"). The browser starts on its blank
  // page: a window of that origin, so Chromium gives it no tabs and no address bar.
  std::string origin;
  std::filesystem::path profile_dir;   // `<data folder>/<label>/`
  bool is_profile_private = false;     // the profile and its data folder made owner-only
  WindowOptions window;                // title, sizes and flags
  bool no_sandbox = ::geteuid() == 0;  // only when running as root
  // Hidden, the window goes off screen with its page loaded instead of its browser ending, so
  // that its next show draws at once; the browser's memory stays taken meanwhile. A browser
  // that ended while hidden is started again at the next show.
  bool keeps_browser = false;
  // The user closed the window (the target went away, or the browser ended by itself).
  // Called once per browser run on the host's reader thread, never for a hide nor while hidden
  // (a kept browser that ends then is no user's close); it must not
  // call back into the host (post to another thread instead).
  std::function<void()> on_closed;
  // What the waits for the browser run on (5 s for an answer, 3 s for it to quit); null: the
  // system clock.
  Clock* clock = nullptr;
};

// The Chromium executable on the environment's PATH ("chromium", then "chromium-browser"),
// when there is a display (DISPLAY or WAYLAND_DISPLAY) to show it on.
std::optional<std::filesystem::path> find_browser(const Environment& env);
// The same search over `path_var` (a PATH value); none when `has_display` is false.
std::optional<std::filesystem::path> find_browser(std::string_view path_var, bool has_display);

Result<std::unique_ptr<WindowHost>> make_chromium_host(ChromiumOptions options,
                                                       ThreadFactory& threads);

// Makes the host of each window that is not headless, whose pages come from `origin` (the page
// server's); `on_closed` is the user closing it.
using WindowHostFactory = std::function<Result<std::unique_ptr<WindowHost>>(
    const WindowOptions& options, const std::string& origin, std::function<void()> on_closed)>;

// Browser windows when a browser and a display are there: null hosts (headless) otherwise.
// Profiles go under `webview_data_dir` (owner-only when the paths say so) unless a window names
// its own data folder. `env` is
// read at each window's start and must outlive the factory.
WindowHostFactory browser_host_factory(const ShellPaths& paths, ThreadFactory& threads,
                                       const Environment& env);

}  // namespace noru::shell::detail
