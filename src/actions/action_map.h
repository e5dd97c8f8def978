#pragma once
// The shortcut actions by binding id. The coordinator thread runs the dictation bindings'
// actions; the shortcut handler runs the others directly.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace noru {

// One binding's action. `start` and `stop` run on the caller's thread (the coordinator's for
// the dictation bindings) and report nothing: an action logs and shows its own failures.
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(const shell::AppHandle& app, std::string_view binding_id,
                     std::string_view shortcut_text) = 0;
  virtual void stop(const shell::AppHandle& app, std::string_view binding_id,
                    std::string_view shortcut_text) = 0;
};

using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>>;

// Cancels the dictation under way (cancel_current_operation, through ActionHooks); the
// release does nothing.
class CancelAction final : public ShortcutAction {
 public:
  void start(const shell::AppHandle& app, std::string_view binding_id,
             std::string_view shortcut_text) override;
  void stop(const shell::AppHandle& app, std::string_view binding_id,
            std::string_view shortcut_text) override;
};

// Only logs the press and the release, at info level.
class TestAction final : public ShortcutAction {
 public:
  void start(const shell::AppHandle& app, std::string_view binding_id,
             std::string_view shortcut_text) override;
  void stop(const shell::AppHandle& app, std::string_view binding_id,
            std::string_view shortcut_text) override;
};

// The process's actions: "transcribe", "transcribe_with_post_process" (TranscribeAction),
// "cancel" and "test". Built on first use and never changed afterwards, so it is safe from
// any thread.
const ActionMap& ACTION_MAP();

// The action of `binding_id` in `actions`; null when it has none.
std::shared_ptr<ShortcutAction> find_action(const ActionMap& actions, std::string_view binding_id);

}  // namespace noru
