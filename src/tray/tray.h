#pragma once
// The tray icon's side of the application as far as other modules call it.

#include "shell/app.h"

namespace noru {

// The tray's shared state, managed once the tray icon exists (not in the headless modes).
struct TrayState {};

// Applies the tray's current state on the main thread. Reads the notice store under its own
// lock, so it must not be called while that lock is held. Does nothing while no TrayState
// is managed.
void request_tray_sync(const shell::AppHandle& app);

// Shows or hides the tray icon at once and logs the outcome. Does nothing while no TrayState is
// managed.
void set_tray_visibility(const shell::AppHandle& app, bool visible);

}  // namespace noru
