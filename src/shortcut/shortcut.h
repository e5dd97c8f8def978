#pragma once
// The shortcut module: which keyboard back end holds a binding, the cancel chord that is live
// only while a dictation records. Log target noru_app_lib::shortcut.

#include <atomic>
#include <optional>
#include <vector>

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

// The cancel chord follows the last of these calls. Neither blocks nor registers on the
// calling thread (it may be the zalto-keys manager thread): a runtime task reconciles.
void register_cancel_shortcut(const shell::AppHandle& app);
void unregister_cancel_shortcut(const shell::AppHandle& app);

// Managed state of the cancel chord, made on first use.
struct CancelShortcut {
  std::atomic<bool> wanted{false};
  // The binding as registered, so that it is unregistered with the chord it was registered
  // with even when the settings' chord changed meanwhile. Also orders the reconciliations.
  Guarded<std::optional<ShortcutBinding>> registered;
};

// Runs one reconciliation now; the tasks of the two calls above run this.
void sync_cancel_shortcut(const shell::AppHandle& app);

}  // namespace noru
