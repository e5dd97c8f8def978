#pragma once
// Keeps the launch-at-login registration in line with the setting `autostart_enabled`.

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kAutostartTarget = "noru_app_lib::autostart";

// Enables or disables the registration through the managed shell::Autostart, which the
// desktop application always has. A failure is only logged: the setting stays as it is and
// the next start tries again. Runs on the caller's thread.
void apply_autostart_setting(const shell::AppHandle& app, bool enabled);

}  // namespace noru
