/*
 * Brings the shown tray in line with the latest stored snapshot. It copies the snapshot and
 * decides what differs under the tray lock, makes the shell calls with the lock released, then
 * locks again to record what succeeded. Since only successful steps are recorded, a failed one
 * still counts as a difference at the next apply.
 */
#include "tray/tray_render.h"

#include <chrono>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log/log.h"
#include "folders/folders.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"

namespace noru {

void apply_tray_snapshot(const shell::AppHandle& app) {
  auto* state = app.try_state<TrayState>();
  const std::optional<shell::TrayIcon> tray = app.tray();
  if (state == nullptr || !tray) return;
  const auto started = app.clock().now();

  TraySnapshot snapshot;
  bool icon_changed = false;
  bool menu_changed = false;
  std::optional<shell::TrayImage> image;
  {
    auto guard = lock_tray_state(*state);
    // Cleared in the same lock hold that copies the snapshot, so a request stored after this copy
    // finds the flag down and can have another apply queued.
    guard->apply_scheduled = false;
    if (!guard->pending) return;
    snapshot = *guard->pending;
    // An applied value that is still empty equals no snapshot, so the first apply sets both icon
    // and menu.
    icon_changed = guard->applied_icon != snapshot.icon;
    menu_changed = guard->applied_menu != snapshot.menu;
    if (icon_changed) {
      auto cached = guard->icon_cache.find(snapshot.icon);
      if (cached != guard->icon_cache.end()) image = cached->second;
    }
  }
  // No shell call is made while the tray lock is held: requests never wait on the shell.
  if (!icon_changed && !menu_changed) {
    NORU_TRACE(kTrayTarget, "tray apply: nothing changed");
    return;
  }

  bool icon_set = false;
  if (icon_changed) {
    if (!image) {
      NORU_ERROR(kTrayTarget, "Tray icon '{}' is not loaded", snapshot.icon);
    } else if (auto set = tray->set_icon(std::move(*image)); !set) {
      NORU_ERROR(kTrayTarget, "Failed to update tray icon '{}': {}", snapshot.icon,
                 set.error().message);
    } else {
      icon_set = true;
    }
  }

  bool menu_set = false;
  if (menu_changed) {
    auto menu = build_tray_menu(app, snapshot.menu, updater_disabled_by_env());
    if (!menu) {
      NORU_ERROR(kTrayTarget, "Failed to build tray menu: {}", menu.error().message);
    } else if (auto set = tray->set_menu(*std::move(menu)); !set) {
      NORU_ERROR(kTrayTarget, "Failed to set tray menu: {}", set.error().message);
    } else {
      menu_set = true;
      // The menu stays applied when only the tooltip fails: it is shown.
      if (auto tooltip = tray->set_tooltip(tray_version_text()); !tooltip)
        NORU_ERROR(kTrayTarget, "Failed to set tray tooltip: {}", tooltip.error().message);
    }
  }

  if (icon_set || menu_set) {
    auto guard = lock_tray_state(*state);
    // Records the copied snapshot and not `pending`, which a request may have replaced while the
    // lock was free; recording that one would hide a change not yet shown.
    if (icon_set) guard->applied_icon = snapshot.icon;
    if (menu_set) guard->applied_menu = snapshot.menu;
  }
  const std::chrono::duration<double, std::milli> took = app.clock().now() - started;
  NORU_DEBUG(kTrayTarget, "tray apply: icon={} menu={} busy={} took={}",
             icon_changed ? snapshot.icon : std::string("unchanged"),
             menu_changed ? "rebuilt" : "unchanged", snapshot.menu.busy, took);
}

}  // namespace noru
