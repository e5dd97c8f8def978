#pragma once
// The commands that change one setting each. Every command loads, changes and saves the
// record in one `update_settings` call, then sends its event, then answers. Arguments arrive
// decoded: strict enumerations as values (the dispatcher refuses unknown names), tolerant ones
// as the received text, matched here with a fall-back and a warning. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/log/log.h"
#include "settings/enums.h"
#include "settings/settings_changed.h"
#include "shell/app_handle.h"

namespace noru {

// The target of the commands' warnings (the fall-backs of the tolerant enumerations).
inline constexpr const char* kSettingCommandsTarget = "noru_app_lib::shortcut";

// The value a tolerant enumeration's text names (the stored texts and the older ones), else
// `fallback` with the warning "Invalid {what} '{text}', defaulting to {fallback}".
template <class E>
E match_tolerant(std::string_view text, std::string_view what, E fallback) {
  if (auto value = from_accepted_text<E>(text)) return *value;
  NORU_WARN(kSettingCommandsTarget, "Invalid {} '{}', defaulting to {}", what, text,
            to_text(fallback));
  return fallback;
}

inline constexpr std::string_view kUpdateChecksLockedMessage =
    "Update checks are disabled by system configuration (NORU_DISABLE_UPDATER)";

// ---- Booleans ----
Status change_audio_feedback_setting(const shell::AppHandle& app, bool enabled);
Status change_translate_to_english_setting(const shell::AppHandle& app, bool enabled);
Status change_reliable_paste_setting(const shell::AppHandle& app, bool enabled);
Status change_auto_submit_setting(const shell::AppHandle& app, bool enabled);
Status change_experimental_enabled_setting(const shell::AppHandle& app, bool enabled);
Status change_mute_while_recording_setting(const shell::AppHandle& app, bool enabled);
Status change_append_trailing_space_setting(const shell::AppHandle& app, bool enabled);
Status change_lazy_stream_close_setting(const shell::AppHandle& app, bool enabled);
Status change_vad_enabled_setting(const shell::AppHandle& app, bool enabled);
Status change_long_form_chunking_setting(const shell::AppHandle& app, bool enabled);
Status change_filler_word_removal_enabled_setting(const shell::AppHandle& app, bool enabled);
// These three send "settings-changed".
Status change_start_hidden_setting(const shell::AppHandle& app, bool enabled);
Status change_show_whats_new_on_update_setting(const shell::AppHandle& app, bool enabled);
// Also turns the live log view on or off at once.
Status change_debug_mode_setting(const shell::AppHandle& app, bool enabled);
// Refused with kUpdateChecksLockedMessage, both ways, while NORU_DISABLE_UPDATER is set;
// nothing is loaded or written then. Else sends "settings-changed".
Status change_update_checks_setting(const shell::AppHandle& app, bool enabled);

// ---- Numbers ----
Status change_hold_threshold_ms_setting(const shell::AppHandle& app, std::uint64_t ms);
Status change_extra_recording_buffer_setting(const shell::AppHandle& app, std::uint64_t ms);
Status change_paste_delay_ms_setting(const shell::AppHandle& app, std::uint64_t ms);
Status change_paste_delay_after_ms_setting(const shell::AppHandle& app, std::uint64_t ms);
// Narrowed to the stored 32-bit float; no range limit.
Status change_audio_feedback_volume_setting(const shell::AppHandle& app, float volume);
Status change_word_correction_threshold_setting(const shell::AppHandle& app, double threshold);
// Clamped to 2..30.
Status change_language_detection_window_setting(const shell::AppHandle& app, std::uint32_t secs);

// ---- Texts and lists ----
// None clears the path.
Status change_external_script_path_setting(const shell::AppHandle& app,
                                           std::optional<std::string> path);
Status update_custom_words(const shell::AppHandle& app, std::vector<std::string> words);
// Stored without leading and trailing Unicode white space; sends "settings-changed" with that.
Status change_whats_new_last_seen_version_setting(const shell::AppHandle& app,
                                                  std::string_view version);

// ---- Strict enumerations ----
Status change_shortcut_activation_setting(const shell::AppHandle& app,
                                          ShortcutActivation activation);
Status change_chinese_script_setting(const shell::AppHandle& app, ChineseScript script);

// ---- Tolerant enumerations: an unknown text stores the fall-back and logs a warning ----
Status change_sound_theme_setting(const shell::AppHandle& app, std::string_view theme);
Status change_paste_method_setting(const shell::AppHandle& app, std::string_view method);
Status change_typing_tool_setting(const shell::AppHandle& app, std::string_view tool);
Status change_clipboard_handling_setting(const shell::AppHandle& app, std::string_view handling);
Status change_auto_submit_key_setting(const shell::AppHandle& app, std::string_view key);

namespace detail {
// change_update_checks_setting with the updater gate given, which the process reads only once.
Status change_update_checks_setting(const shell::AppHandle& app, bool enabled,
                                    bool updater_disabled);
}  // namespace detail

}  // namespace noru
