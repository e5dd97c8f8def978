#pragma once
// The JSON forms of the settings record, both written by one writer over `json::Sink`:
// - the IPC form (`serialize_app_settings`): compact text, members in declaration order, API
//   keys plain; the answer of the settings queries to the web UI;
// - the store form (`settings_to_json_value`): a document, so members are sorted at every
//   level and the f32 volume is widened to f64; API keys in their protected form.
// Non-finite floats are null in both. No state; safe from any thread.

#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "settings/enums.h"
#include "settings/settings.h"

namespace noru {

enum class ApiKeyForm {
  Plain,      // the keys as the program holds them
  Protected,  // through protect_api_key, as the store keeps them
};

// The record as one object, members in declaration order; a document sink sorts them.
void write_app_settings(json::Sink& out, const AppSettings& settings, ApiKeyForm keys);

std::string serialize_app_settings(const AppSettings& settings);
nlohmann::json settings_to_json_value(const AppSettings& settings);

// The nested records as objects with their fields in declaration order (the binding and
// prompt commands answer with these).
void write_value(json::Sink& out, const ShortcutBinding& binding);
void write_value(json::Sink& out, const PostProcessProvider& provider);
void write_value(json::Sink& out, const LLMPrompt& prompt);

// An enumeration value as its stored text.
template <class E>
requires std::is_enum_v<E> && requires { EnumInfo<E>::texts; }
void write_value(json::Sink& out, E value) { out.string(to_text(value)); }

// The fields of each record in declaration order, as `visit(name, value)`: the one list of
// keys that the JSON forms and the debug form walk.
template <class Visit>
void for_each_field(const ShortcutBinding& b, Visit&& visit) {
  visit("id", b.id);
  visit("name", b.name);
  visit("description", b.description);
  visit("default_binding", b.default_binding);
  visit("current_binding", b.current_binding);
}

template <class Visit>
void for_each_field(const LLMPrompt& p, Visit&& visit) {
  visit("id", p.id);
  visit("name", p.name);
  visit("prompt", p.prompt);
}

template <class Visit>
void for_each_field(const PostProcessProvider& p, Visit&& visit) {
  visit("id", p.id);
  visit("label", p.label);
  visit("base_url", p.base_url);
  visit("allow_base_url_edit", p.allow_base_url_edit);
  visit("models_endpoint", p.models_endpoint);
  visit("supports_structured_output", p.supports_structured_output);
  visit("api_format", p.api_format);
}

template <class Visit>
void for_each_field(const AppSettings& s, Visit&& visit) {
  visit("settings_schema_version", s.settings_schema_version);
  visit("bindings", s.bindings);
  visit("shortcut_activation", s.shortcut_activation);
  visit("hold_threshold_ms", s.hold_threshold_ms);
  visit("audio_feedback", s.audio_feedback);
  visit("audio_feedback_volume", s.audio_feedback_volume);
  visit("sound_theme", s.sound_theme);
  visit("start_hidden", s.start_hidden);
  visit("autostart_enabled", s.autostart_enabled);
  visit("update_checks_enabled", s.update_checks_enabled);
  visit("show_whats_new_on_update", s.show_whats_new_on_update);
  visit("whats_new_last_seen_version", s.whats_new_last_seen_version);
  visit("selected_model", s.selected_model);
  visit("onboarding_completed", s.onboarding_completed);
  visit("always_on_microphone", s.always_on_microphone);
  visit("selected_microphone", s.selected_microphone);
  visit("selected_channel", s.selected_channel);
  visit("clamshell_microphone", s.clamshell_microphone);
  visit("selected_output_device", s.selected_output_device);
  visit("translate_to_english", s.translate_to_english);
  visit("selected_language", s.selected_language);
  visit("spoken_languages", s.spoken_languages);
  visit("overlay_position", s.overlay_position);
  visit("debug_mode", s.debug_mode);
  visit("log_level", s.log_level);
  visit("custom_words", s.custom_words);
  visit("model_unload_timeout", s.model_unload_timeout);
  visit("word_correction_threshold", s.word_correction_threshold);
  visit("history_limit", s.history_limit);
  visit("recording_retention_period", s.recording_retention_period);
  visit("paste_method", s.paste_method);
  visit("clipboard_handling", s.clipboard_handling);
  visit("auto_submit", s.auto_submit);
  visit("auto_submit_key", s.auto_submit_key);
  visit("post_process_enabled", s.post_process_enabled);
  visit("post_process_provider_id", s.post_process_provider_id);
  visit("post_process_providers", s.post_process_providers);
  visit("post_process_api_keys", s.post_process_api_keys);
  visit("post_process_models", s.post_process_models);
  visit("post_process_prompts", s.post_process_prompts);
  visit("post_process_selected_prompt_id", s.post_process_selected_prompt_id);
  visit("mute_while_recording", s.mute_while_recording);
  visit("append_trailing_space", s.append_trailing_space);
  visit("app_language", s.app_language);
  visit("theme", s.theme);
  visit("experimental_enabled", s.experimental_enabled);
  visit("lazy_stream_close", s.lazy_stream_close);
  visit("airpods_mode", s.airpods_mode);
  visit("keyboard_implementation", s.keyboard_implementation);
  visit("show_tray_icon", s.show_tray_icon);
  visit("paste_delay_ms", s.paste_delay_ms);
  visit("paste_delay_after_ms", s.paste_delay_after_ms);
  visit("reliable_paste", s.reliable_paste);
  visit("typing_tool", s.typing_tool);
  visit("external_script_path", s.external_script_path);
  visit("filler_word_removal_enabled", s.filler_word_removal_enabled);
  visit("custom_filler_words", s.custom_filler_words);
  visit("chinese_script", s.chinese_script);
  visit("transcribe_accelerator", s.transcribe_accelerator);
  visit("transcribe_gpu_device", s.transcribe_gpu_device);
  visit("extra_recording_buffer_ms", s.extra_recording_buffer_ms);
  visit("vad_enabled", s.vad_enabled);
  visit("vad_backend", s.vad_backend);
  visit("long_form_chunking", s.long_form_chunking);
  visit("language_detection", s.language_detection);
  visit("language_detection_window_secs", s.language_detection_window_secs);
  visit("overlay_style", s.overlay_style);
}

}  // namespace noru
