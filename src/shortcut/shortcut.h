#pragma once
// The shortcut module: which keyboard back end holds a binding, the cancel chord that is live
// only while a dictation records. Log target noru_app_lib::shortcut.

#include <optional>
#include <vector>

#include "actions/action_hooks.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kShortcutTarget = "noru_app_lib::shortcut";

// The bindings start-up registers: the default ids but "cancel" (and
// "transcribe_with_post_process" while post-processing is off), each as stored when it is.
// Logs "Loaded settings: {}".
std::vector<ShortcutBinding> startup_bindings(const shell::AppHandle& app);

// One binding on the back end the settings name now; `none` does nothing.
Status register_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding);
Status unregister_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding);

// Brings the cancel chord's registration in line with cancel_shortcut_armed (the actions set
// it) on a runtime task, so it neither blocks nor registers on the calling thread (it may be
// the zalto-keys manager thread). The registration follows the flag as the last task read it.
void spawn_shortcut_task(const shell::AppHandle& app);

// Managed state of the cancel chord, made on first use.
struct CancelShortcut {
  // The binding as registered, so that it is unregistered with the chord it was registered
  // with even when the settings' chord changed meanwhile. Also orders the reconciliations.
  Guarded<std::optional<ShortcutBinding>> registered;
};

// Runs one reconciliation now; the task of spawn_shortcut_task runs this.
void sync_cancel_shortcut(const shell::AppHandle& app);

}  // namespace noru
