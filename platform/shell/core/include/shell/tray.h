#pragma once
// The tray icon: an image, a tooltip and a menu in the system tray, and the events a user
// raises on it. An application has at most one (AppHandle::build_tray, AppHandle::tray).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "shell/menu.h"

namespace noru::shell {

class AppHandle;

namespace detail {
struct TrayCore;
}

// An image as rows of RGBA pixels, `width * height * 4` bytes.
struct TrayImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

// Both run on the main thread: the id of the chosen menu item, or the icon's event.
using TrayMenuEventHandler = std::function<void(const AppHandle&, const std::string& id)>;
using TrayIconEventHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;

struct TrayIconOptions {
  TrayImage icon;
  std::string tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  TrayMenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

// A handle on the application's tray icon; copyable. Use from the main thread. Each setter
// may fail with a text; a failed one leaves the icon as it was.
class TrayIcon {
 public:
  Status set_icon(TrayImage icon) const;
  // None: no menu.
  Status set_menu(std::optional<Menu> menu) const;
  Status set_tooltip(std::string tooltip) const;
  Status set_visible(bool visible) const;

 private:
  friend struct detail::MenuAccess;
  explicit TrayIcon(std::shared_ptr<detail::TrayCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TrayCore> core_;
};

}  // namespace noru::shell
