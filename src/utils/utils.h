#pragma once
// Operations several parts of the application share.

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kUtilsTarget = "noru_app_lib::utils";

// Cancels whatever dictation is in progress and returns to idle; safe to call while idle.
// Runs on the caller's thread. It cancels the recording; the engine side comes with its
// manager.
void cancel_current_operation(const shell::AppHandle& app);

}  // namespace noru
