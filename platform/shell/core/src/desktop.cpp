/*
 * Keeps the tray icon and its menus as shared in-memory nodes, and reads the attached monitors
 * from Windows. Nearly every menu or tray change first asks the fault table whether to fail, then
 * checks its arguments, then edits the data under that object's own lock, so a refused change
 * leaves the data as it was. Menu entries form a graph of shared nodes that must stay free of
 * cycles, since the walk over it recurses. The desktop holds one tray slot, filled by building a
 * tray and emptied by clearing.
 */
#include "shell/core/desktop.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/utf/utf.h"
#include "shell/core/app_context.h"
#include "win32/display.h"

namespace noru::shell {
namespace detail {
namespace {

constexpr std::string_view kTrayTarget = "noru::shell::tray";
// Shared by every lock taken here: the faults, the tray slot, the tray data and each node's
// children.
constexpr OnPoison kDesktopPoison =
    OnPoison::warn(kTrayTarget, "tray lock was poisoned, recovering");

Result<MenuItem> make_entry(const AppHandle& app, DesktopOp op, std::shared_ptr<MenuNode> node);

// Turns edges into a position and a size. Edges 1920 and 3840 give a width of 1920; reversed or
// equal edges give 0 rather than a huge unsigned number.
PhysicalRect rect_of(const RECT& r) {
  const auto span = [](LONG from, LONG to) {
    // Widened to 64 bits first, because the distance between a far negative and a far positive
    // edge does not fit a LONG, though it does fit the unsigned result.
    return to > from ? static_cast<std::uint32_t>(std::int64_t{to} - from) : 0u;
  };
  return PhysicalRect{{r.left, r.top}, {span(r.left, r.right), span(r.top, r.bottom)}};
}

// None when the monitor went away since it was listed.
std::optional<Monitor> describe_monitor(HMONITOR handle) {
  MONITORINFOEXW info{};
  // Must be set before the call: the size tells Windows that this is the extended structure, with
  // room for the device name.
  info.cbSize = sizeof(MONITORINFOEXW);
  if (GetMonitorInfoW(handle, &info) == FALSE) return std::nullopt;
  UINT dpi_x = 96;
  UINT dpi_y = 96;
  // A failed DPI query does not drop the monitor; it is listed at scale 1.0. A DPI of 144 gives
  // 144 / 96 = 1.5.
  const bool has_dpi = GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == S_OK;
  const PhysicalRect bounds = rect_of(info.rcMonitor);
  const auto* device = reinterpret_cast<const char16_t*>(info.szDevice);
  return Monitor{utf::from_utf16(std::u16string_view(device)), bounds.position, bounds.size,
                 has_dpi ? dpi_x / 96.0 : 1.0, rect_of(info.rcWork)};
}

// A 32x32 icon needs 32 * 32 * 4 = 4096 bytes. The product starts from a size_t so that it is not
// computed in 32 bits. A 0x0 image with no bytes passes.
Status check_image(const TrayImage& icon) {
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) return {};
  return fail(ErrorKind::InvalidInput, "invalid icon: {} bytes for {}x{} pixels", icon.rgba.size(),
              icon.width, icon.height);
}

}  // namespace

// A second fault for the same operation replaces the first; they do not queue up.
void DesktopFaults::inject(DesktopOp op, std::string text, bool always) {
  faults_.with([&](auto& faults) { faults[op] = Fault{std::move(text), always}; }, kDesktopPoison);
}

// Fails when a fault is set for `op`. A one-time fault is removed by the same locked step that
// reads it, so two threads cannot both receive it. Callers that ask before checking their
// arguments use it up even if those arguments are then refused.
Status DesktopFaults::admit(DesktopOp op) {
  auto text = faults_.with(
      [&](auto& faults) -> std::optional<std::string> {
        auto found = faults.find(op);
        if (found == faults.end()) return std::nullopt;
        std::string injected = found->second.text;
        if (!found->second.always) faults.erase(found);
        return injected;
      },
      kDesktopPoison);
  if (text) return fail(ErrorKind::Unavailable, std::move(*text));
  return {};
}

// The core is assembled before the lock is taken, and the lock covers only the test and the store,
// so two concurrent builds cannot both succeed. The loser's core, with its handlers, is destroyed
// after the lock is released.
Result<std::shared_ptr<TrayCore>> Desktop::build_tray(TrayIconOptions options) {
  NORU_TRY(faults->admit(DesktopOp::BuildTray));
  NORU_TRY(check_image(options.icon));
  auto core = std::shared_ptr<TrayCore>(new TrayCore{
      Guarded<TrayData>(TrayData{std::move(options.icon), std::move(options.tooltip),
                                 std::move(options.menu), options.show_menu_on_left_click,
                                 /*visible=*/true}),
      std::move(options.on_menu_event), std::move(options.on_tray_icon_event), faults});
  return state_.with(
      [&](State& s) -> Result<std::shared_ptr<TrayCore>> {
        if (s.tray) return fail(ErrorKind::InvalidInput, "the tray icon is already built");
        s.tray = core;
        return core;
      },
      kDesktopPoison);
}

std::shared_ptr<TrayCore> Desktop::tray() const {
  return state_.with([](State& s) { return s.tray; }, kDesktopPoison);
}

std::vector<Monitor> Desktop::monitors() const {
  std::vector<HMONITOR> handles;
  // Described after the enumeration: the callback only collects.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        // The LPARAM carries the address of `handles`, which is valid because the enumeration
        // finishes before the call returns. Returning TRUE asks for the next monitor.
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<Monitor> monitors;
  // A monitor unplugged since the enumeration is skipped, so the result may be shorter than
  // `handles`.
  for (HMONITOR handle : handles)
    if (auto monitor = describe_monitor(handle)) monitors.push_back(std::move(*monitor));
  return monitors;
}

std::optional<Monitor> Desktop::primary_monitor() const {
  // The primary monitor has its top left corner at the origin of the virtual screen, so this point
  // lies on it.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (primary == nullptr) return std::nullopt;
  return describe_monitor(primary);
}

// Empties the slot, after which a tray can be built again. Handles given out earlier keep their
// core alive.
void Desktop::clear() {
  // Released outside the lock: a handler may hold the last handle on the application.
  auto dropped =
      state_.with([](State& s) { return std::exchange(s.tray, nullptr); }, kDesktopPoison);
  dropped.reset();
}

Desktop& MenuAccess::desktop(const AppHandle& app) { return app.core_->desktop(); }

namespace {

// Last step for each kind of entry. The node receives the desktop's faults here, and a later
// append relies on them because it is given no application handle.
Result<MenuItem> make_entry(const AppHandle& app, DesktopOp op, std::shared_ptr<MenuNode> node) {
  Desktop& desktop = MenuAccess::desktop(app);
  NORU_TRY(desktop.faults->admit(op));
  node->faults = desktop.faults;
  return MenuAccess::item(node);
}

}  // namespace
}  // namespace detail

// ---- Menus ----

Result<MenuItem> MenuItem::item(const AppHandle& app, std::string id, std::string text,
                                bool enabled, std::optional<std::string> accelerator) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Item;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return detail::make_entry(app, detail::DesktopOp::MenuItem, node);
}

Result<MenuItem> MenuItem::check_item(const AppHandle& app, std::string id, std::string text,
                                      bool enabled, bool checked) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::CheckItem;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->checked = checked;
  return detail::make_entry(app, detail::DesktopOp::CheckMenuItem, node);
}

Result<MenuItem> MenuItem::submenu(const AppHandle& app, std::string id, std::string text,
                                   bool enabled) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Submenu;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  return detail::make_entry(app, detail::DesktopOp::Submenu, node);
}

Result<MenuItem> MenuItem::separator(const AppHandle& app) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Separator;
  return detail::make_entry(app, detail::DesktopOp::Separator, node);
}

namespace {

// A submenu holding one of its ancestors would be drawn forever.
bool contains(const std::shared_ptr<detail::MenuNode>& tree, const detail::MenuNode* node) {
  if (tree.get() == node) return true;
  auto children = tree->children.with([](auto& c) { return c; }, detail::kDesktopPoison);
  return std::any_of(children.begin(), children.end(),
                     [&](const auto& child) { return contains(child, node); });
}

// Looks for the parent inside the entry, not the other way round. If A holds B, appending A to B
// finds B under A and is refused, as is appending A to itself. Adding an entry that the parent
// already holds is allowed.
Status check_entry(const std::shared_ptr<detail::MenuNode>& parent,
                   const std::shared_ptr<detail::MenuNode>& entry) {
  if (contains(entry, parent.get()))
    return fail(ErrorKind::InvalidInput, "a menu cannot hold itself");
  return {};
}

}  // namespace

Status MenuItem::append(const MenuItem& entry) const {
  if (node_->kind != MenuItemKind::Submenu)
    return fail(ErrorKind::InvalidInput, "menu item `{}` is not a submenu", node_->id);
  // Asked after the kind check, so an append to a plain item does not use up a one-time fault.
  NORU_TRY(node_->faults->admit(detail::DesktopOp::SubmenuAppend));
  NORU_TRY(check_entry(node_, entry.node_));
  node_->children.with([&](auto& children) { children.push_back(entry.node_); },
                       detail::kDesktopPoison);
  return {};
}

MenuItemKind MenuItem::kind() const { return node_->kind; }
const std::string& MenuItem::id() const { return node_->id; }

Result<Menu> Menu::with_items(const AppHandle& app, const std::vector<MenuItem>& entries) {
  detail::Desktop& desktop = detail::MenuAccess::desktop(app);
  NORU_TRY(desktop.faults->admit(detail::DesktopOp::Menu));
  auto node = std::make_shared<detail::MenuNode>();
  // The root of a menu is an ordinary submenu node without id or text, so the cycle check treats
  // both alike. No check is needed here: the node is new, so no entry can hold it yet.
  node->kind = MenuItemKind::Submenu;
  node->faults = desktop.faults;
  std::vector<std::shared_ptr<detail::MenuNode>> children;
  for (const MenuItem& entry : entries) children.push_back(detail::MenuAccess::node(entry));
  node->children.with([&](auto& c) { c = std::move(children); }, detail::kDesktopPoison);
  return Menu(node);
}

Status Menu::insert(const MenuItem& entry, std::size_t index) const {
  NORU_TRY(node_->faults->admit(detail::DesktopOp::MenuInsert));
  const auto& added = detail::MenuAccess::node(entry);
  NORU_TRY(check_entry(node_, added));
  return node_->children.with(
      [&](auto& children) -> Status {
        // Compared under the same lock as the insertion, so the count cannot change in between.
        // With 3 entries, index 3 appends and index 4 fails.
        if (index > children.size())
          return fail(ErrorKind::InvalidInput, "index {} is past the menu's {} entries", index,
                      children.size());
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), added);
        return {};
      },
      detail::kDesktopPoison);
}

Status Menu::remove(const MenuItem& entry) const {
  NORU_TRY(node_->faults->admit(detail::DesktopOp::MenuRemove));
  const auto& removed = detail::MenuAccess::node(entry);
  return node_->children.with(
      [&](auto& children) -> Status {
        // Pointers are compared, so another entry with an equal id does not match. An entry that
        // was put in twice loses only its first place. Entries inside submenus are not searched.
        auto found = std::find(children.begin(), children.end(), removed);
        if (found == children.end())
          return fail(ErrorKind::NotFound, "menu item `{}` is not in the menu", removed->id);
        children.erase(found);
        return {};
      },
      detail::kDesktopPoison);
}

// ---- The tray icon ----

Status TrayIcon::set_icon(TrayImage icon) const {
  NORU_TRY(core_->faults->admit(detail::DesktopOp::SetTrayIcon));
  // Checked before the data is touched, so a bad image leaves the current icon in place.
  NORU_TRY(detail::check_image(icon));
  core_->data.with([&](detail::TrayData& d) { d.icon = std::move(icon); }, detail::kDesktopPoison);
  return {};
}

Status TrayIcon::set_menu(std::optional<Menu> menu) const {
  NORU_TRY(core_->faults->admit(detail::DesktopOp::SetTrayMenu));
  core_->data.with([&](detail::TrayData& d) { d.menu = std::move(menu); }, detail::kDesktopPoison);
  return {};
}

Status TrayIcon::set_tooltip(std::string tooltip) const {
  NORU_TRY(core_->faults->admit(detail::DesktopOp::SetTrayTooltip));
  core_->data.with([&](detail::TrayData& d) { d.tooltip = std::move(tooltip); },
                   detail::kDesktopPoison);
  return {};
}

Status TrayIcon::set_visible(bool visible) const {
  NORU_TRY(core_->faults->admit(detail::DesktopOp::SetTrayVisible));
  core_->data.with([&](detail::TrayData& d) { d.visible = visible; }, detail::kDesktopPoison);
  return {};
}

}  // namespace noru::shell
