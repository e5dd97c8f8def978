/*
 * Stores one settings value per command, mostly by handing a pointer to an AppSettings member to
 * one of three helpers. The plain helper just stores, the announcing one stores and then emits the
 * changed key, and the tolerant one turns text into an enumeration value while storing it. Two
 * commands add steps of their own: debug mode also flips the live log flag, and update checks pass
 * an environment gate before anything is touched. Where an event is sent, the store comes first,
 * so a listener that reads the settings back finds the new value.
 */
#include "commands/settings_commands.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "folders/folders.h"
#include "settings/settings_store.h"

namespace noru {
namespace {

// std::type_identity_t keeps `value` out of deduction, so V comes from the member pointer alone
// and the argument converts to the field's type. Without it, a plain int passed for an unsigned
// field would deduce two different types and fail to compile.
template <class V>
Status set_field(const shell::AppHandle& app, V AppSettings::*field,
                 std::type_identity_t<V> value) {
  // The value is moved out inside the lambda, so the lambda is good for one run; a second run
  // would store a moved-from string or list.
  update_settings(app, [&](AppSettings& s) { s.*field = std::move(value); });
  return {};
}

// `key` is written out by each caller and not derived from `field`, so the two have to be kept in
// step when a setting is renamed.
Status set_and_announce(const shell::AppHandle& app, bool AppSettings::*field, std::string_view key,
                        bool value) {
  set_field(app, field, value);
  emit_settings_changed(app, key, value);
  return {};
}

// E is deduced from both the field and the fall-back, so a fall-back of another enumeration does
// not compile. The text is matched inside the update, by reference, and an unknown text still
// answers success: "bogus" as a paste method stores CtrlV and leaves just the warning.
template <class E>
Status set_tolerant(const shell::AppHandle& app, E AppSettings::*field, std::string_view text,
                    std::string_view what, E fallback) {
  update_settings(app, [&](AppSettings& s) { s.*field = match_tolerant(text, what, fallback); });
  return {};
}

}  // namespace

// ---- Booleans ----

Status change_audio_feedback_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::audio_feedback, enabled);
}
Status change_translate_to_english_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::translate_to_english, enabled);
}
Status change_reliable_paste_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::reliable_paste, enabled);
}
Status change_auto_submit_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::auto_submit, enabled);
}
Status change_experimental_enabled_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::experimental_enabled, enabled);
}
Status change_mute_while_recording_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::mute_while_recording, enabled);
}
Status change_append_trailing_space_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::append_trailing_space, enabled);
}
Status change_lazy_stream_close_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::lazy_stream_close, enabled);
}
Status change_vad_enabled_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::vad_enabled, enabled);
}
Status change_long_form_chunking_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::long_form_chunking, enabled);
}
Status change_filler_word_removal_enabled_setting(const shell::AppHandle& app, bool enabled) {
  return set_field(app, &AppSettings::filler_word_removal_enabled, enabled);
}

Status change_start_hidden_setting(const shell::AppHandle& app, bool enabled) {
  return set_and_announce(app, &AppSettings::start_hidden, "start_hidden", enabled);
}
Status change_show_whats_new_on_update_setting(const shell::AppHandle& app, bool enabled) {
  return set_and_announce(app, &AppSettings::show_whats_new_on_update, "show_whats_new_on_update",
                          enabled);
}

// Spelled out and not sent through set_and_announce, because the live log flag has to change
// between the store and the event. A listener that reacts to the event then finds the log already
// switched.
Status change_debug_mode_setting(const shell::AppHandle& app, bool enabled) {
  set_field(app, &AppSettings::debug_mode, enabled);
  // Relaxed order is enough for a flag that stands alone: no other data is published through it.
  log::LIVE_LOG_ENABLED.store(enabled ? 1 : 0, std::memory_order_relaxed);
  emit_settings_changed(app, "debug_mode", enabled);
  return {};
}

// Reads the process's gate and leaves the decision to the detail overload, which can be run with
// either gate value whatever the environment says.
Status change_update_checks_setting(const shell::AppHandle& app, bool enabled) {
  return detail::change_update_checks_setting(app, enabled, updater_disabled_by_env());
}

namespace detail {
Status change_update_checks_setting(const shell::AppHandle& app, bool enabled,
                                    bool updater_disabled) {
  // The gate is tested before `enabled` is looked at, and the early return also skips the event,
  // so listeners hear nothing of a refused change.
  if (updater_disabled)
    return fail(ErrorKind::Unavailable, std::string(kUpdateChecksLockedMessage));
  return set_and_announce(app, &AppSettings::update_checks_enabled, "update_checks_enabled",
                          enabled);
}
}  // namespace detail

// ---- Numbers ----

Status change_hold_threshold_ms_setting(const shell::AppHandle& app, std::uint64_t ms) {
  // Durations are handed on as received: zero and very large values are not refused or clamped
  // here.
  return set_field(app, &AppSettings::hold_threshold_ms, ms);
}
Status change_extra_recording_buffer_setting(const shell::AppHandle& app, std::uint64_t ms) {
  return set_field(app, &AppSettings::extra_recording_buffer_ms, ms);
}
Status change_paste_delay_ms_setting(const shell::AppHandle& app, std::uint64_t ms) {
  return set_field(app, &AppSettings::paste_delay_ms, ms);
}
Status change_paste_delay_after_ms_setting(const shell::AppHandle& app, std::uint64_t ms) {
  return set_field(app, &AppSettings::paste_delay_after_ms, ms);
}
Status change_audio_feedback_volume_setting(const shell::AppHandle& app, float volume) {
  return set_field(app, &AppSettings::audio_feedback_volume, volume);
}
Status change_word_correction_threshold_setting(const shell::AppHandle& app, double threshold) {
  return set_field(app, &AppSettings::word_correction_threshold, threshold);
}
Status change_language_detection_window_setting(const shell::AppHandle& app, std::uint32_t secs) {
  // The lower bound is applied first, then the upper: 0 and 1 become 2, 10 stays 10, 45 becomes
  // 30. The caller gets success either way and is not told that the stored number differs from the
  // one sent. The u suffixes give both arguments the one type that std::min and std::max require.
  return set_field(app, &AppSettings::language_detection_window_secs,
                   std::min(std::max(secs, 2u), 30u));
}

// ---- Texts and lists ----

Status change_external_script_path_setting(const shell::AppHandle& app,
                                           std::optional<std::string> path) {
  // An empty optional takes the same path as a value and overwrites what was stored. Nothing here
  // turns an empty string into none.
  return set_field(app, &AppSettings::external_script_path, std::move(path));
}
Status update_custom_words(const shell::AppHandle& app, std::vector<std::string> words) {
  // The new list replaces the old one as a whole; words are not merged, trimmed or checked for
  // duplicates here.
  return set_field(app, &AppSettings::custom_words, std::move(words));
}
Status change_whats_new_last_seen_version_setting(const shell::AppHandle& app,
                                                  std::string_view version) {
  // An owned copy is needed because the text is used twice. set_field gets its own copy, and
  // `trimmed` stays intact for the event; moving it into set_field would leave the event with a
  // moved-from string. For example "  1.2.0 " is stored and announced as "1.2.0", and a text of
  // white space alone becomes empty.
  std::string trimmed(unicode::trim_white_space(version));
  set_field(app, &AppSettings::whats_new_last_seen_version, trimmed);
  emit_settings_changed(app, "whats_new_last_seen_version", std::string_view(trimmed));
  return {};
}

// ---- Strict enumerations ----

Status change_shortcut_activation_setting(const shell::AppHandle& app,
                                          ShortcutActivation activation) {
  // The argument is already a valid enumeration value, so there is no text to match and no
  // fall-back to choose.
  return set_field(app, &AppSettings::shortcut_activation, activation);
}
Status change_chinese_script_setting(const shell::AppHandle& app, ChineseScript script) {
  return set_field(app, &AppSettings::chinese_script, script);
}

// ---- Tolerant enumerations ----

Status change_sound_theme_setting(const shell::AppHandle& app, std::string_view theme) {
  return set_tolerant(app, &AppSettings::sound_theme, theme, "sound theme", SoundTheme::Marimba);
}
Status change_paste_method_setting(const shell::AppHandle& app, std::string_view method) {
  return set_tolerant(app, &AppSettings::paste_method, method, "paste method", PasteMethod::CtrlV);
}
Status change_typing_tool_setting(const shell::AppHandle& app, std::string_view tool) {
  return set_tolerant(app, &AppSettings::typing_tool, tool, "typing tool", TypingTool::Auto);
}
Status change_clipboard_handling_setting(const shell::AppHandle& app, std::string_view handling) {
  return set_tolerant(app, &AppSettings::clipboard_handling, handling, "clipboard handling",
                      ClipboardHandling::DontModify);
}
Status change_auto_submit_key_setting(const shell::AppHandle& app, std::string_view key) {
  return set_tolerant(app, &AppSettings::auto_submit_key, key, "auto submit key",
                      AutoSubmitKey::Enter);
}

}  // namespace noru
