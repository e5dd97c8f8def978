#pragma once
// The window layer's state: one WindowCore per window, and the registry of them in creation
// order. The state of a window is the truth; its host (when there is one) follows it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/browser/window_host.h"
#include "shell/emitter.h"
#include "shell/ipc.h"
#include "shell/plugin.h"
#include "shell/web/page_server.h"
#include "shell/window.h"

namespace noru::shell::detail {

inline constexpr std::string_view kTarget = "noru::shell";

struct BrowserContext;

struct WindowState {
  bool is_visible = false;
  bool is_minimized = false;
  bool is_focused = false;
  std::optional<Theme> theme;  // none: the system theme
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> size;
  std::size_t closes_prevented = 0;
  bool is_closed = false;
  // Set by the control API: stands for the page server's answer on the page's connection.
  std::optional<bool> bridge_connected;
};

struct ControllerRelease {
  void operator()(ICoreWebView2Controller* controller) const;
};
using ControllerRef = std::unique_ptr<ICoreWebView2Controller, ControllerRelease>;

struct WindowCore {
  WindowCore(WindowOptions options, std::weak_ptr<BrowserContext> app);

  static WebviewWindow handle(const std::shared_ptr<WindowCore>& core) {
    return WebviewWindow(core->options.label, core);
  }

  // Fails when the window was closed or the control API made `op` fail.
  Status admit(std::string_view op);
  // Runs `call` on the host, when there is one; calls to a host run one at a time.
  Status on_host(const std::function<Status(WindowHost&)>& call);

  const WindowOptions options;
  const std::weak_ptr<BrowserContext> app;
  Guarded<WindowState> state;
  // Held across each host call: the host is not made for concurrent callers.
  Guarded<std::unique_ptr<WindowHost>> host;
  ControllerRef controller;  // set at creation, released when the window is removed
};

// Every open window, in creation order, and the settings that apply to all of them. Safe from
// any thread.
class WindowRegistry {
 public:
  Status add(std::shared_ptr<WindowCore> window);
  std::shared_ptr<WindowCore> find(std::string_view label) const;
  std::vector<std::shared_ptr<WindowCore>> all() const;
  // Takes the window out of the registry (only `only`, when given); null when not there.
  std::shared_ptr<WindowCore> remove(std::string_view label, const WindowCore* only = nullptr);
  std::vector<std::shared_ptr<WindowCore>> remove_all();

  Theme system_theme() const;
  // The windows following the system theme whose theme changes with it.
  std::vector<std::shared_ptr<WindowCore>> set_system_theme(Theme theme);

  bool is_headless() const;
  void set_headless(bool headless);

  // Injected failures by window label and operation name.
  void fail(std::string label, std::string op, std::string text, bool always);
  std::optional<std::string> take_fault(std::string_view label, std::string_view op);

 private:
  struct Fault {
    std::string text;
    bool always = false;
  };
  struct Entries {
    std::vector<std::shared_ptr<WindowCore>> windows;
    Theme system_theme = Theme::Light;
    bool is_headless = false;
    std::map<std::pair<std::string, std::string>, Fault, std::less<>> faults;
  };
  mutable Guarded<Entries> entries_;
};

// What the windows and the routing of page calls need of the application; the builder's core
// is one. Safe from any thread.
struct BrowserContext {
  BrowserContext(ShellPaths paths, ScopeFolders scope_folders, std::vector<Plugin> plugins,
                 WindowEventHandler window_handler, InvokeHandler invoke_handler,
                 std::shared_ptr<const Authority> authority, WindowHostFactory make_host);
  virtual ~BrowserContext() = default;

  virtual AppHandle handle() = 0;
  virtual Status post_main(std::function<void()> task) = 0;
  virtual Emitter& events() = 0;
  virtual std::shared_ptr<BrowserContext> context() = 0;

  const ShellPaths paths;
  const ScopeFolders scope_folders;
  const std::vector<Plugin> plugins;
  const WindowEventHandler window_handler;
  const InvokeHandler invoke_handler;
  const std::shared_ptr<const Authority> authority;
  WindowRegistry windows;
  WindowHostFactory make_host;  // null hosts when headless
  // Set once by the builder before the runtime starts; the emitter delivers through it.
  std::shared_ptr<PageServer> server;
};

// Runs the event handler for `window` on the main thread, then `after` with the event.
void post_window_event(BrowserContext& app, const std::shared_ptr<WindowCore>& window,
                       WindowEvent event, std::function<void(const WindowEvent&)> after = nullptr);

// A close asked for by the program (`by_user` false) or by the user or the platform: the
// handler sees CloseRequested on the main thread; unless it prevents it the window is removed.
// A prevented close by the user leaves the window hidden (its browser is gone).
void request_close(BrowserContext& app, const std::shared_ptr<WindowCore>& window, bool by_user,
                   WindowEvent event = WindowEvent::close_requested());

// A page reported focus gained or lost.
void report_focus(BrowserContext& app, std::string_view label, bool focused);

// Takes the window away now: its browser ends, its token is revoked. No event. False when it
// was already gone. From the main thread (its web view controller is released).
bool remove_window(BrowserContext& app, const std::shared_ptr<WindowCore>& window);
// Marks the window closed and drops its browser and controller.
void close_for_good(WindowCore& window);

}  // namespace noru::shell::detail

namespace noru::shell::detail {

// AppHandle's windows: builds a window (on the main thread), finds one, lists their labels.
Result<WebviewWindow> build_window(BrowserContext& app, WindowOptions options);
std::optional<WebviewWindow> find_window(BrowserContext& app, std::string_view label);
std::vector<std::string> window_labels(BrowserContext& app);

}  // namespace noru::shell::detail
