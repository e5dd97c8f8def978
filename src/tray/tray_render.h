#pragma once
// Showing the tray's pending snapshot: the icon, the menu and the tooltip, changed only where
// they differ from what is shown.

#include "shell/app_handle.h"

namespace noru {

// Main thread only (dispatch_tray_apply queues it): applies TrayState's pending snapshot. Sets
// the icon when its path differs from the applied one, rebuilds the menu and sets the tooltip
// when the menu model differs; a failed step is logged and tried again by the next apply.
// Nothing is called on the shell when neither differs.
void apply_tray_snapshot(const shell::AppHandle& app);

}  // namespace noru
