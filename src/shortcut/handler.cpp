#include "shortcut/handler.h"

#include <chrono>

#include "core/log/log.h"
#include "settings/settings_store.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace noru {

void handle_shortcut_event(const shell::AppHandle& app, std::string_view binding_id,
                           std::string_view shortcut, bool pressed) {
  // Read on every event, so a change of the activation applies to the very next press.
  const AppSettings settings = load_or_create_app_settings(app);
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    auto* coordinator = app.try_state<TranscriptionCoordinator>();
    if (!coordinator) {
      NORU_WARN(kShortcutHandlerTarget, "TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, shortcut, pressed, settings.shortcut_activation,
                            std::chrono::milliseconds(settings.hold_threshold_ms), false);
    return;
  }
  // No action is defined yet for the other ids ("cancel", "test").
  NORU_WARN(kShortcutHandlerTarget,
            "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
            binding_id, shortcut, pressed);
}

}  // namespace noru
