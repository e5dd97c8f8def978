/*
 * Turns one press or release into a call on whatever handles its id. The lookup in ACTION_MAP
 * comes first for every id, so an id without an action is logged and dropped before any special
 * case is tried. The two transcribe ids then leave through the coordinator, cancel through a test
 * of its own, and what remains goes straight to the action's start or stop.
 */
#include "shortcut/handler.h"

#include <chrono>

#include "actions/action_map.h"
#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "settings/settings_store.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace noru {

void handle_shortcut_event(const shell::AppHandle& app, std::string_view binding_id,
                           std::string_view shortcut, bool pressed) {
  const std::shared_ptr<ShortcutAction> action = find_action(ACTION_MAP(), binding_id);
  if (!action) {
    NORU_WARN(kShortcutHandlerTarget,
              "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
              binding_id, shortcut, pressed);
    return;
  }
  // For these two ids the action found above is not called; the lookup only proves that the id is
  // known.
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    // Read on every event, so a change of the activation applies to the very next press.
    const AppSettings settings = load_or_create_app_settings(app);
    auto* coordinator = app.try_state<TranscriptionCoordinator>();
    if (!coordinator) {
      NORU_WARN(kShortcutHandlerTarget, "TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, shortcut, pressed, settings.shortcut_activation,
                            std::chrono::milliseconds(settings.hold_threshold_ms), false);
    return;
  }
  if (binding_id == "cancel") {
    // Only a press cancels, and only what is recording.
    const auto* recorder = app.try_state<audio::AudioRecordingManager>();
    // Without a managed recorder the press is dropped silently.
    if (pressed && recorder && recorder->is_recording()) action->start(app, binding_id, shortcut);
    return;
  }
  if (pressed) action->start(app, binding_id, shortcut);
  else action->stop(app, binding_id, shortcut);
}

}  // namespace noru
