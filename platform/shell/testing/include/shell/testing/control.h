#pragma once
// The shell's control API, for tests only. It builds an application wired to a FakeClock, a
// TestThreadFactory and an event recorder. In manual mode the runtime has no threads and
// nothing runs until the test asks, so every step is deterministic; in threaded mode the
// runtime is real and the test may call App::run on its own thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock/fake_clock.h"
#include "core/sync/guarded.h"
#include "core/thread/test_thread_factory.h"
#include "shell/browser/window_host.h"
#include "shell/builder.h"
#include "shell/core/desktop.h"
#include "shell/core/emit_tap.h"
#include "shell/ipc.h"
#include "shell/menu.h"
#include "shell/monitor.h"
#include "shell/store.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace noru::shell::detail {
struct AppCore;
}

namespace noru::shell::testing {

// A call made through the control API, as the routing answered it.
struct Invoked {
  std::optional<CallAnswer> answer;  // as it stood when the routing returned
  bool answered_inside_dispatch = false;
  // The answer as it stands now: a task may give it later (after run_runtime()).
  std::optional<CallAnswer> current() const;

  std::shared_ptr<Guarded<std::optional<CallAnswer>>> slot;
};

struct RegisteredPlugin {
  std::string identifier;
  nlohmann::json settings;
  friend bool operator==(const RegisteredPlugin&, const RegisteredPlugin&) = default;
};

// One window as the window layer keeps it.
struct WindowSnapshot {
  WindowOptions options;
  bool is_visible = false;
  bool is_minimized = false;
  bool is_focused = false;
  std::optional<Theme> theme;  // as set; none follows the system theme
  Theme effective_theme = Theme::Light;
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> size;
  std::size_t closes_prevented = 0;
  bool has_host = false;  // false: headless
};

using detail::DesktopOp;
using detail::WindowHostFactory;

// A menu entry as it stands, with its submenu's entries.
struct MenuEntrySnapshot {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  std::optional<std::string> accelerator;
  std::vector<MenuEntrySnapshot> children;  // submenus only
  friend bool operator==(const MenuEntrySnapshot&, const MenuEntrySnapshot&) = default;
};

std::vector<MenuEntrySnapshot> menu_tree(const Menu& menu);
MenuEntrySnapshot menu_tree(const MenuItem& entry);

// The tray icon as the user would see it.
struct TrayIconSnapshot {
  TrayImage icon;
  std::string tooltip;
  std::optional<std::vector<MenuEntrySnapshot>> menu;
  bool show_menu_on_left_click = true;
  bool is_visible = true;
};

// Declare it before the App it builds: the App uses its clock and thread factory. Use the
// run_* calls from one test thread.
class Control {
 public:
  enum class Mode { Manual, Threaded };

  explicit Control(Mode mode = Mode::Manual);
  ~Control();

  // Builds `builder` (spent afterwards) wired to this control.
  Result<App> build(Builder& builder);
  Result<App> build();

  FakeClock& clock() { return clock_; }
  noru::testing::TestThreadFactory& threads() { return threads_; }

  // Every successful emission, in order.
  std::vector<EmittedEvent> emitted() const;
  // The next emission fails with `error`, as a failed window delivery would.
  void fail_next_emit(Error error);

  // Manual mode. Each returns how many tasks it ran.
  std::size_t run_main_thread();  // the set-up hook first, then the main-thread queue
  std::size_t run_runtime();      // due timers, runtime tasks, listeners, blocking work
  std::size_t run_until_idle();   // both, until neither has anything left
  // The exit code once exit was requested (or the set-up hook failed).
  std::optional<int> exit_code() const;

  // Stores. Saves every store changed since its last save now, as its timer would; returns
  // how many wrote. Any mode, any thread.
  std::size_t run_pending_saves();
  // Completed saves of `store`: file writes, or for a store opened from bytes, its saves.
  std::size_t store_writes(const Store& store) const;
  // Relative store paths resolve against `dir` from now on; an error makes them unresolvable.
  void set_app_data_dir(Result<std::filesystem::path> dir);
  // Registers a store for `path` (resolved as by AppHandle::open_store) holding what `bytes`
  // give, as a file of those bytes would (a store that is no object is empty), replacing the
  // store open for that path. It has no file: its saves are counted, never written, and a
  // change starts no timer.
  Result<std::shared_ptr<Store>> open_store_from_bytes(const std::filesystem::path& path,
                                                       std::string_view bytes);

  // Calls. Routes `name` from the window labelled `window` as a page's call would go, on the
  // calling thread, with no token or origin check (the page server makes those).
  Invoked invoke(std::string_view window, std::string_view name,
                 CallBody body = nlohmann::json::object());

  // The application as built.
  std::vector<RegisteredPlugin> plugins() const;
  std::vector<std::type_index> managed_types() const;

  // Windows. Headless windows have no browser; the default. Applies to windows built later.
  void set_headless(bool headless);
  // Before build: hosts for the windows that are not headless, instead of the browser's.
  void set_window_host_factory(WindowHostFactory factory);
  std::optional<WindowSnapshot> window_state(std::string_view label) const;
  enum class Times { Once, Always };
  // The window operation `op` ("show", "hide", "unminimize", "set_focus", "set_theme",
  // "theme", "is_visible", ...) of the window labelled `label`, built or not yet, fails with
  // `text`.
  void fail_window_op(std::string_view label, std::string_view op, std::string text,
                      Times times = Times::Once);
  // The window's answer to is_bridge_connected from now on, as if its page had connected or
  // gone; without it the page server decides (no server: not connected). False: no window.
  bool set_bridge_connected(std::string_view label, bool connected);
  // Posts `event` to the main thread as the platform would raise it: the handler runs; a
  // Focused event also sets the window's focus, a CloseRequested one is a user's close.
  Status fire_window_event(std::string_view label, WindowEvent event);
  // Takes the window away at once, without events. False when there is none.
  bool remove_window(std::string_view label);
  // Windows following the system theme get ThemeChanged when it changes. Light at start.
  void set_system_theme(Theme theme);
  // With a page server: the window's page URL with its token, and the server's origin.
  std::optional<std::string> page_url(std::string_view label) const;
  std::optional<std::string> server_origin() const;

  // Menus, the tray icon and monitors, once the application is built.
  // `op` fails with `text` (ErrorKind::Unavailable), changing nothing.
  void fail_desktop_op(DesktopOp op, std::string text, Times times = Times::Once);
  std::optional<TrayIconSnapshot> tray_state() const;  // none until the tray icon is built
  // Queue the tray icon's handler on the main thread, as a user's choice of the menu item `id`
  // or action on the icon would. NotFound without a tray icon.
  Status fire_tray_menu_event(std::string id);
  Status fire_tray_icon_event(TrayIconEvent event);
  // The simulated display monitors (win32/testing/display.h) from now on, which
  // AppHandle::available_monitors and primary_monitor report: `primary` is one of `monitors`
  // (one that is not is listed last), and Windows puts its top-left corner at (0, 0). Names
  // keep 31 UTF-16 units; the scale factor comes back as its effective DPI over 96. The
  // display is process-wide: a new Control starts it without monitors.
  void set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary);

 private:
  Mode mode_;
  FakeClock clock_;
  noru::testing::TestThreadFactory threads_;
  std::shared_ptr<detail::EmitTap> tap_;
  bool is_headless_ = true;
  std::optional<WindowHostFactory> make_host_;
  std::weak_ptr<detail::AppCore> core_;
};

}  // namespace noru::shell::testing
