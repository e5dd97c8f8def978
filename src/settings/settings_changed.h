#pragma once
// The event the windows mirror some settings by, sent by whoever changed the setting.

#include <string_view>

#include "shell/app_handle.h"

namespace noru {

// {"setting": key, "value": new value}.
inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// Sends "settings-changed" {"setting": key, "value": value} to every window; a failed delivery
// is ignored. Pass texts as string_view: a bare literal would pick the bool form.
void emit_settings_changed(const shell::AppHandle& app, std::string_view key, bool value);
void emit_settings_changed(const shell::AppHandle& app, std::string_view key,
                           std::string_view value);

}  // namespace noru
