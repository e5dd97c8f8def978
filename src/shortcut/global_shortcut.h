#pragma once
// The keyboard back end `tauri`: the bindings' chords as the shell's global shortcuts. Safe
// from any thread: the shell registers on its shortcut thread and the caller waits; presses
// and releases arrive on that thread.

#include <string_view>

#include "core/error/error.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kGlobalShortcutTarget = "noru_app_lib::shortcut::global_shortcut";

// The back end's own rules before the shell's parser: not empty, no fn key, a main key.
Status validate_global_shortcut(std::string_view text);

// Registers the binding's current chord; "Shortcut '{}' is already in use" when this
// application holds it already. Nothing is left registered on failure.
Status register_global_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding);
Status unregister_global_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding);

// The start-up set (startup_bindings) on this back end; failures are logged and skipped.
void register_all_global_shortcuts(const shell::AppHandle& app);

}  // namespace noru
