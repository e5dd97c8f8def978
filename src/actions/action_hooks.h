#pragma once
// What the actions reach on the floor above theirs, and the cancel chord's process-wide flag
// that the shortcut module reads.

#include <atomic>
#include <functional>

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kActionsTarget = "noru_app_lib::actions";

// Whether the `cancel` binding's chord is to be registered: true while a recording runs. The
// shortcut module's task registers or unregisters the chord to match it. Any thread.
inline std::atomic<bool>& cancel_shortcut_armed() {
  static std::atomic<bool> value{false};
  return value;
}

// The shortcut module's cancel-chord task and the cancellation of the dictation under way,
// which the program manages at start-up. Read-only once managed.
struct ActionHooks {
  std::function<void(const shell::AppHandle&)> spawn_shortcut_task;
  std::function<void(const shell::AppHandle&)> cancel_current_operation;
};

// The managed hooks' calls; without ActionHooks (or the member) each only logs that it has
// nothing to call.
void call_spawn_shortcut_task(const shell::AppHandle& app);
void call_cancel_current_operation(const shell::AppHandle& app);

}  // namespace noru
