#pragma once
// The shell's menus, tray icon and monitors behind AppHandle, with the failures a test injects.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/menu.h"
#include "shell/monitor.h"
#include "shell/tray.h"

namespace noru::shell::detail {

// The operations the control API can make fail, one switch each.
enum class DesktopOp {
  MenuItem,
  CheckMenuItem,
  Submenu,
  Separator,
  Menu,
  SubmenuAppend,
  MenuInsert,
  MenuRemove,
  BuildTray,
  SetTrayIcon,
  SetTrayMenu,
  SetTrayTooltip,
  SetTrayVisible,
};

// Injected failures by operation. Safe from any thread.
class DesktopFaults {
 public:
  void inject(DesktopOp op, std::string text, bool always);
  // The injected failure of `op`, spent unless it always fails.
  Status admit(DesktopOp op);

 private:
  struct Fault {
    std::string text;
    bool always = false;
  };
  Guarded<std::map<DesktopOp, Fault>> faults_;
};

struct MenuNode {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  Guarded<std::vector<std::shared_ptr<MenuNode>>> children;  // a submenu's or a menu's
  std::shared_ptr<DesktopFaults> faults;
};

struct TrayData {
  TrayImage icon;
  std::string tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  bool visible = true;
};

struct TrayCore {
  Guarded<TrayData> data;
  const TrayMenuEventHandler on_menu_event;
  const TrayIconEventHandler on_tray_icon_event;
  const std::shared_ptr<DesktopFaults> faults;
};

// The tray icon of one application, and the machine's monitors as the platform reports them.
// Safe from any thread.
class Desktop {
 public:
  const std::shared_ptr<DesktopFaults> faults = std::make_shared<DesktopFaults>();

  Result<std::shared_ptr<TrayCore>> build_tray(TrayIconOptions options);
  std::shared_ptr<TrayCore> tray() const;

  // EnumDisplayMonitors' list, and the monitor of MonitorFromPoint at (0, 0) with
  // MONITOR_DEFAULTTOPRIMARY; the scale factor is the effective DPI over 96.
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;

  // Drops the tray icon with its handlers, which may hold the application.
  void clear();

 private:
  struct State {
    std::shared_ptr<TrayCore> tray;
  };
  mutable Guarded<State> state_;
};

// What the control API reads of menus and the tray.
struct MenuAccess {
  static Desktop& desktop(const AppHandle& app);
  static MenuItem item(std::shared_ptr<MenuNode> node) { return MenuItem(std::move(node)); }
  static const std::shared_ptr<MenuNode>& node(const MenuItem& item) { return item.node_; }
  static const std::shared_ptr<MenuNode>& node(const Menu& menu) { return menu.node_; }
  static const std::shared_ptr<TrayCore>& core(const TrayIcon& tray) { return tray.core_; }
  static TrayIcon tray(std::shared_ptr<TrayCore> core) { return TrayIcon(std::move(core)); }
};

}  // namespace noru::shell::detail
