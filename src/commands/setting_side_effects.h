#pragma once
// The setting commands whose change takes effect at once outside the store: the main window's
// theme, launch at login, the tray, the overlay, the shortcut of dictation with post-processing
// and the engine's compute device; and two queries. Each saves first and then calls the
// component that applies the setting; no failure there reaches the caller or rolls the store
// back. Safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "settings/enums.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr std::string_view kThemeChangedEvent = "theme-changed";
inline constexpr std::string_view kPostProcessBindingId = "transcribe_with_post_process";
inline constexpr std::string_view kAcceleratorChangedReason =
    "the kelvano accelerator setting changed";
inline constexpr std::string_view kGpuDeviceChangedReason =
    "the kelvano GPU device setting changed";

// The shortcut module's register_shortcut and unregister_shortcut, on the back end the settings
// name. Unset: the post-processing binding is left as it is, with a debug line.
struct ShortcutRegistration {
  std::function<Status(const shell::AppHandle&, const ShortcutBinding&)> register_shortcut;
  std::function<Status(const shell::AppHandle&, const ShortcutBinding&)> unregister_shortcut;
};

// An unknown text stores `system` with a warning; the main window follows, then
// "theme-changed" carries the stored value's name.
Status change_theme_setting(const shell::AppHandle& app, std::string_view theme);
// A registration that fails is only logged; the setting keeps the user's choice.
Status change_autostart_setting(const shell::AppHandle& app, bool enabled);
// The tray's set_selected_language (tray/tray_actions.h): stored as it came; never fails.
Status change_selected_language_setting(const shell::AppHandle& app, std::string_view language);
// These three ask the tray to rebuild its menu, changed or not.
Status change_spoken_languages_setting(const shell::AppHandle& app,
                                       std::vector<std::string> languages);
Status change_language_detection_setting(const shell::AppHandle& app, LanguageDetectionMode mode);
Status change_app_language_setting(const shell::AppHandle& app, std::string_view language);
Status change_show_tray_icon_setting(const shell::AppHandle& app, bool enabled);
// Tolerant: an unknown text stores `bottom` with a warning ("none" without one).
Status change_overlay_position_setting(const shell::AppHandle& app, std::string_view position);
// Tolerant: an unknown text stores `minimal` with a warning. Sets the overlay's `enabled` first.
Status change_overlay_style_setting(const shell::AppHandle& app, std::string_view style);
// Registers or unregisters the stored post-processing binding, when there is one; the outcome
// does not change the answer (a failure is logged with the chord).
Status change_post_process_enabled_setting(const shell::AppHandle& app, bool enabled,
                                           const ShortcutRegistration& shortcuts);
// Both mark the engine for a reload with the new settings and clear the supervisor's GPU mark;
// before the engine exists only the setting changes.
Status change_transcribe_accelerator_setting(const shell::AppHandle& app,
                                             TranscribeAcceleratorSetting accelerator);
Status change_transcribe_gpu_device(const shell::AppHandle& app, std::optional<std::string> device);

KeyboardImplementation get_keyboard_implementation(const shell::AppHandle& app);
// Only "auto" is offered, whatever is stored.
std::vector<std::string> get_available_typing_tools(const shell::AppHandle& app);

}  // namespace noru
