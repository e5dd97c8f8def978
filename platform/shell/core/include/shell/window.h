#pragma once
// Web-view windows: each shows one page of the embedded web UI. Every operation is posted to
// the main thread and may fail with a text; a window built hidden exists (and can be queried,
// shown and hidden) before anything is on screen.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error/error.h"

struct ICoreWebView2Controller;  // platform/win32's web view controller
struct HWND__;                   // platform/win32's window handle: an HWND is an HWND__*

namespace noru::shell {

enum class Theme { Light, Dark };

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Everything a window is built with; recorded as given, so tests can read it back.
struct WindowOptions {
  std::string label;
  std::string url;  // a path of the embedded web UI: "/" or "src/overlay/index.html"
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool focusable = true;
  bool visible = true;
  // The browser profile's parent folder; empty: the shell's default web view folder.
  std::filesystem::path data_directory;
};

// What a window event handler receives. Events arrive on the main thread.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, ThemeChanged, Moved, Resized, Destroyed };

  Kind kind() const { return kind_; }
  bool focused() const { return focused_; }  // Focused: gained (true) or lost
  Theme theme() const { return theme_; }     // ThemeChanged: the new theme
  // CloseRequested: keeps the window open. Without it the window closes after the handler.
  void prevent_close() const { *prevented_ = true; }
  bool close_prevented() const { return *prevented_; }

  static WindowEvent close_requested() { return WindowEvent(Kind::CloseRequested); }
  static WindowEvent focus_changed(bool focused) {
    WindowEvent event(Kind::Focused);
    event.focused_ = focused;
    return event;
  }
  static WindowEvent theme_changed(Theme theme) {
    WindowEvent event(Kind::ThemeChanged);
    event.theme_ = theme;
    return event;
  }
  static WindowEvent other(Kind kind) { return WindowEvent(kind); }

 private:
  explicit WindowEvent(Kind kind) : kind_(kind), prevented_(std::make_shared<bool>(false)) {}
  Kind kind_;
  bool focused_ = false;
  Theme theme_ = Theme::Light;
  std::shared_ptr<bool> prevented_;
};

namespace detail {
struct WindowCore;
}

// A handle on one window; copyable, safe from any thread. Operations on a window that was
// closed fail with "window not found".
class WebviewWindow {
 public:
  const std::string& label() const { return label_; }

  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status minimize() const;
  Status set_focus() const;
  // None follows the system theme.
  Status set_theme(std::optional<Theme> theme) const;
  Result<Theme> theme() const;
  Status set_position(LogicalPosition position) const;
  Status set_size(LogicalSize size) const;
  Status close() const;

  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_focused() const;
  // Whether the window's page holds an open bridge connection to the core (its calls and
  // events). False while the page loads, after it unloaded or crashed, and without a page server.
  Result<bool> is_bridge_connected() const;
  // As built or as last set; a window built without one is 800×600.
  Result<LogicalSize> inner_size() const;

  // The window's native handle, the same for the window's whole life; a headless window has one
  // too. Never null.
  Result<HWND__*> hwnd() const;

  // Runs `f` on the main thread with the window's platform web view controller.
  Status with_webview(std::function<void(ICoreWebView2Controller*)> f) const;

  // The options the window was built with.
  const WindowOptions& options() const;

 private:
  friend struct detail::WindowCore;
  WebviewWindow(std::string label, std::shared_ptr<detail::WindowCore> core)
      : label_(std::move(label)), core_(std::move(core)) {}
  std::string label_;
  std::shared_ptr<detail::WindowCore> core_;
};

using WindowEventHandler = std::function<void(const WebviewWindow&, const WindowEvent&)>;

}  // namespace noru::shell
