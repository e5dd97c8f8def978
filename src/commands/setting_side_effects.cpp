/*
 * Saves a setting and then has the running component it belongs to take it over: the window,
 * autostart, the tray, the overlay, a shortcut or the engine. Most changes go through one small
 * helper that writes a single field. The save has to come first, because several of these
 * components are given only the app handle and not the new value. Values parsed from text are
 * matched once, so that the store and whatever follows use the same result.
 */
#include "commands/setting_side_effects.h"

#include <utility>

#include "autostart/autostart.h"
#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "managers/transcription/engine_controls.h"
#include "overlay/overlay.h"
#include "settings/reading.h"
#include "settings/settings_store.h"
#include "shortcut/commands.h"
#include "tray/tray.h"
#include "tray/tray_actions.h"

namespace noru {
namespace {

using shell::AppHandle;

// V is deduced from both the field and the value, so the argument must have exactly the field's
// type; that is why a string_view is turned into a std::string before the call.
template <class V>
void store(const AppHandle& app, V AppSettings::*field, V value) {
  update_settings(app, [&](AppSettings& s) { s.*field = std::move(value); });
}

void reload_engine(const AppHandle& app, std::string_view reason) {
  // Looked up with try_state because the engine may not exist yet; a null result is a normal case
  // here.
  auto* engine = app.try_state<EngineControls>();
  if (!engine) {
    NORU_DEBUG(kSettingCommandsTarget, "No transcription engine yet; stored only ({})", reason);
    return;
  }
  // The new value must already be stored at this point, since the mark carries no setting with it.
  // The reason text goes only to the GPU mark and the debug line.
  engine->mark_engine_reload_pending();
  engine->clear_gpu_unavailable(reason);
}

}  // namespace

Status change_theme_setting(const AppHandle& app, std::string_view text) {
  // An unknown text becomes System here, and that fallback, not the received text, is what gets
  // stored, applied and sent.
  const Theme theme = match_tolerant(text, "theme", Theme::System);
  store(app, &AppSettings::theme, theme);
  shortcut::apply_window_theme(app, theme);
  (void)app.emitter().emit(kThemeChangedEvent, json::write_to_text([&](json::Sink& out) {
                             out.string(to_text(theme));
                           }));
  return {};
}

Status change_autostart_setting(const AppHandle& app, bool enabled) {
  store(app, &AppSettings::autostart_enabled, enabled);
  apply_autostart_setting(app, enabled);
  // Sent whatever became of the registration, because the event reports the stored choice.
  emit_settings_changed(app, "autostart_enabled", enabled);
  return {};
}

Status change_selected_language_setting(const AppHandle& app, std::string_view language) {
  return set_selected_language(app, language);
}

Status change_spoken_languages_setting(const AppHandle& app, std::vector<std::string> languages) {
  store(app, &AppSettings::spoken_languages, std::move(languages));
  request_tray_sync(app);
  return {};
}

Status change_language_detection_setting(const AppHandle& app, LanguageDetectionMode mode) {
  store(app, &AppSettings::language_detection, mode);
  request_tray_sync(app);
  return {};
}

Status change_app_language_setting(const AppHandle& app, std::string_view language) {
  store(app, &AppSettings::app_language, std::string(language));
  request_tray_sync(app);
  return {};
}

Status change_show_tray_icon_setting(const AppHandle& app, bool enabled) {
  store(app, &AppSettings::show_tray_icon, enabled);
  set_tray_visibility(app, enabled);
  return {};
}

Status change_overlay_position_setting(const AppHandle& app, std::string_view text) {
  store(app, &AppSettings::overlay_position,
        match_tolerant(text, "overlay position", OverlayPosition::Bottom));
  // Gets no position argument, so calling it before the store would leave it with the old setting.
  update_overlay_position(app);
  return {};
}

Status change_overlay_style_setting(const AppHandle& app, std::string_view text) {
  const OverlayStyle style = match_tolerant(text, "overlay style", OverlayStyle::Minimal);
  store(app, &AppSettings::overlay_style, style);
  // None is the one style that clears the flag; Minimal, for example, sets it to true.
  app.state<OverlayState>().enabled.store(style != OverlayStyle::None);
  update_overlay_position(app);
  return {};
}

Status change_post_process_enabled_setting(const AppHandle& app, bool enabled,
                                           const ShortcutRegistration& shortcuts) {
  // The callback returns a copy of the changed settings, so the binding below comes from the same
  // state that was saved, without a second read. The shortcut is applied after the update has
  // returned.
  const AppSettings settings = update_settings(app, [&](AppSettings& s) {
    s.post_process_enabled = enabled;
    return s;
  });
  const auto found = settings.bindings.find(std::string(kPostProcessBindingId));
  // Having no such binding is no error: the switch is stored and there is no chord to apply.
  if (found == settings.bindings.end()) return {};
  const ShortcutBinding binding = found->second;
  const auto& apply = enabled ? shortcuts.register_shortcut : shortcuts.unregister_shortcut;
  const char* what = enabled ? "register" : "unregister";
  // An unset std::function throws when called, so it is tested first.
  if (!apply) {
    NORU_DEBUG(kSettingCommandsTarget, "No shortcut back end to {} {}", what, binding.id);
    return {};
  }
  // The answer does not depend on it; the log is where a refused chord shows.
  if (auto applied = apply(app, binding); !applied)
    NORU_WARN(kSettingCommandsTarget, "Failed to {} post-processing shortcut {}: {}", what,
              binding.current_binding, applied.error().message);
  return {};
}

Status change_transcribe_accelerator_setting(const AppHandle& app,
                                             TranscribeAcceleratorSetting accelerator) {
  store(app, &AppSettings::transcribe_accelerator, accelerator);
  // Runs even when the same accelerator is chosen again, so choosing it again also clears the GPU
  // mark.
  reload_engine(app, kAcceleratorChangedReason);
  return {};
}

Status change_transcribe_gpu_device(const AppHandle& app, std::optional<std::string> device) {
  // An absent device is stored as absent, replacing any earlier choice.
  store(app, &AppSettings::transcribe_gpu_device, std::move(device));
  reload_engine(app, kGpuDeviceChangedReason);
  return {};
}

KeyboardImplementation get_keyboard_implementation(const AppHandle& app) {
  return load_or_create_app_settings(app).keyboard_implementation;
}

std::vector<std::string> get_available_typing_tools(const AppHandle&) {
  // Built from the enum's own text, so the offered name matches the one used for the setting.
  return {std::string(to_text(TypingTool::Auto))};
}

}  // namespace noru
