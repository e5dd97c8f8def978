#pragma once
// Operations several parts of the application share.

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kUtilsTarget = "noru_app_lib::utils";

// Cancels whatever dictation is in progress and returns to idle; safe to call while idle.
// Runs on the caller's thread and waits for nothing: the cancel shortcut is unregistered, the
// recording cancelled, the live session told to stop, the engine's run cancelled, the tray and
// the overlay returned to idle, the model unloaded when the settings say so right after use,
// and the coordinator told whether a recording was running. What is not managed is skipped.
void cancel_current_operation(const shell::AppHandle& app);

}  // namespace noru
