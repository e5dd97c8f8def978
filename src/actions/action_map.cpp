/*
 * Holds the table from binding id to action and the calls by which actions reach the hooks managed
 * by the application. A caller looks an action up by id and then runs its start or stop. The
 * cancel action's start goes on through ActionHooks, so this code needs no direct link to the
 * cancellation itself.
 */
#include "actions/action_map.h"

#include "actions/action_hooks.h"
#include "actions/transcribe_action.h"
#include "config/app_config.h"
#include "core/log/log.h"

namespace noru {

void CancelAction::start(const shell::AppHandle& app, std::string_view, std::string_view) {
  call_cancel_current_operation(app);
}

void CancelAction::stop(const shell::AppHandle&, std::string_view, std::string_view) {}

void TestAction::start(const shell::AppHandle&, std::string_view binding_id,
                       std::string_view shortcut_text) {
  NORU_INFO(kActionsTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, shortcut_text,
            config::kApplicationConfig.identity.product_name);
}

void TestAction::stop(const shell::AppHandle&, std::string_view binding_id,
                      std::string_view shortcut_text) {
  NORU_INFO(kActionsTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, shortcut_text,
            config::kApplicationConfig.identity.product_name);
}

const ActionMap& ACTION_MAP() {
  // A function-local static: its first use builds it once, however many threads race to it.
  static const ActionMap actions = [] {
    ActionMap map;
    map.emplace("transcribe", std::make_shared<TranscribeAction>(false));
    // The two dictation bindings share one class, and the constructor's flag is what sets them
    // apart.
    map.emplace("transcribe_with_post_process", std::make_shared<TranscribeAction>(true));
    map.emplace("cancel", std::make_shared<CancelAction>());
    map.emplace("test", std::make_shared<TestAction>());
    return map;
  }();
  return actions;
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// returned pointer shares ownership of the action with the map.
std::shared_ptr<ShortcutAction> find_action(const ActionMap& actions, std::string_view binding_id) {
  auto found = actions.find(binding_id);
  return found == actions.end() ? nullptr : found->second;
}

void call_spawn_shortcut_task(const shell::AppHandle& app) {
  const auto* hooks = app.try_state<ActionHooks>();
  // An empty std::function throws when called, so the member is tested as well as the hooks.
  if (hooks == nullptr || !hooks->spawn_shortcut_task) {
    NORU_DEBUG(kActionsTarget, "No shortcut task to reconcile the cancel shortcut");
    return;
  }
  hooks->spawn_shortcut_task(app);
}

void call_cancel_current_operation(const shell::AppHandle& app) {
  const auto* hooks = app.try_state<ActionHooks>();
  // Logged as a warning, not at debug level as above, because here a requested cancellation does
  // not happen.
  if (hooks == nullptr || !hooks->cancel_current_operation) {
    NORU_WARN(kActionsTarget, "No cancellation is available to call");
    return;
  }
  hooks->cancel_current_operation(app);
}

}  // namespace noru
