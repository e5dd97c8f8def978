/*
 * Pairs each stored key with a record member and with the rules for reading, showing and filling
 * it in, so the code that walks the settings needs no per-key branches. The tables are constexpr
 * values returned by `describe` overloads, whose pointer argument picks the record type and is not
 * used otherwise. `read_into` adapts readers that return a `Result` to the out-parameter shape a
 * table entry takes, while `read_value` and `write_value` carry enumerations as texts. The order
 * of the entries is the order of the written members, and their absence rules let `load.cpp` read
 * one member on its own.
 */
#pragma once
// The field tables of the settings records: the one list of keys, in declaration order, that
// the reader (reading.h), the JSON forms (json_form.h) and the debug form (debug_form.h) walk.

#include <string>
#include <type_traits>

#include "core/format/record.h"
#include "core/json/json.h"
#include "settings/enums.h"
#include "settings/reading.h"
#include "settings/settings.h"
#include "typed_export/describe.h"

namespace noru {
namespace settings_fields {

// A field read by `Read(Source&) -> Result<V>`.
template <auto Read>
Status read_into(json::Source& in,
                 typename decltype(Read(std::declval<json::Source&>()))::value_type& out) {
  // The value type comes from the return type of `Read`, so an entry cannot name a reader whose
  // result does not fit its member. `Read` must be a function with one signature: an overloaded
  // name cannot be deduced as an `auto` template argument. On failure the error leaves here before
  // the assignment, so `out` keeps what it held.
  out = NORU_TRY(Read(in));
  // An empty Status reports success; the value itself has already gone out through `out`.
  return {};
}

// NOTE: API keys never reach a debug form: each provider shows "[REDACTED]", or "" when it has
// no key.
void show_redacted_keys(std::string& out, const SecretMap& keys);
// Fills `whats_new_last_seen_version` when its key is missing. What it sets does not survive the
// load of an existing store: `migrate` looks for the key in the stored JSON, not in the record,
// and clears the field when the key is not there.
void absent_version(AppSettings& settings);

}  // namespace settings_fields

// Enumerations read by their stored texts and written by them; the log level has its own reader.
template <class E>
requires std::is_enum_v<E> && requires { EnumInfo<E>::texts; }
// The constraint limits this overload to enumerations whose `EnumInfo` has `texts`. For another
// type it drops out of overload resolution instead of failing inside the body, so it can stand
// beside the readers for numbers, strings and records. A new enumeration needs its `texts` before
// a field of that type can be read here.
Status read_value(json::Source& in, E& out) {
  // `if constexpr` discards the branch not taken, so `read_enum_setting` is never instantiated for
  // LogLevel by this function. The `log_level` entry in the table below names `read_log_level`
  // too, so both routes accept the same stored forms.
  if constexpr (std::is_same_v<E, LogLevel>) {
    out = NORU_TRY(read_log_level(in));
  } else {
    out = NORU_TRY(read_enum_setting<E>(in));
  }
  return {};
}

// The counterpart of `read_value`, under the same constraint, so an enumeration that can be read
// through the pair can be written too. The text from `to_text` ends up in the store and must be
// one the reader accepts: renaming it makes values already stored under the old text depend on the
// reader still knowing that text.
template <class E>
requires std::is_enum_v<E> && requires { EnumInfo<E>::texts; }
void write_value(json::Sink& out, E value) { out.string(to_text(value)); }

// None of the five keys has an absence rule, so a binding is expected to be stored whole.
// `salvage` judges `bindings` as one member: if a single binding makes it unreadable, the whole
// map goes back to its default, not just that binding.
constexpr auto describe(const ShortcutBinding*) {
  using format::field;
  using B = ShortcutBinding;
  return format::record("ShortcutBinding", field("id", &B::id), field("name", &B::name),
                        field("description", &B::description),
                        field("default_binding", &B::default_binding),
                        field("current_binding", &B::current_binding))
      .counting_surplus();
}

// Only `id`, `label` and `base_url` have no absence rule. A provider stored with just these three
// still reads, and the other four members keep the values a new PostProcessProvider starts with. A
// key added to this record later should be `defaulted()` as well, or providers stored before it
// existed would lack a required member.
constexpr auto describe(const PostProcessProvider*) {
  using format::field;
  using P = PostProcessProvider;
  return format::record(
             "PostProcessProvider", field("id", &P::id), field("label", &P::label),
             field("base_url", &P::base_url),
             field("allow_base_url_edit", &P::allow_base_url_edit).defaulted(),
             field("models_endpoint", &P::models_endpoint).defaulted(),
             field("supports_structured_output", &P::supports_structured_output).defaulted(),
             field("api_format", &P::api_format).defaulted())
      .counting_surplus();
}

// Gives the map its exported name and nothing more. How the keys are read, shown and filled in is
// set on the `post_process_api_keys` entry below, and how they are written is decided in
// `json_form.cpp`, which recognises the field by this type.
constexpr auto describe_map(const SecretMap*) { return typed_export::named_map("SecretMap"); }

// All three keys are required, as in ShortcutBinding, so one incomplete prompt can cost the whole
// `post_process_prompts` list when the store is salvaged.
constexpr auto describe(const LLMPrompt*) {
  using format::field;
  return format::record("LLMPrompt", field("id", &LLMPrompt::id), field("name", &LLMPrompt::name),
                        field("prompt", &LLMPrompt::prompt))
      .counting_surplus();
}

// Every key in declaration order. `AppSettings{}` already holds the constant defaults and the
// empty `bindings` and `AsTranscribed` script that an absent key reads as; the rest are built.
constexpr auto describe(const AppSettings*) {
  using format::field;
  using namespace settings_fields;
  using S = AppSettings;
  // Each entry ends in `defaulted()` or `when_absent(...)`, and `salvage` depends on it: it reads
  // an object holding a single member, which works only if the other keys may be missing. An entry
  // without such a rule would make each of those reads fail and every stored member be dropped.
  // After reading, a missing key looks just like one stored with its default, which is why
  // `migrate` asks the stored JSON instead. Renaming a key orphans the stored value unless a
  // migration carries it over, as is done for `push_to_talk`.
  return format::record(
             "AppSettings",
             field("settings_schema_version", &S::settings_schema_version)
                 .documented(
                     " Internal settings schema marker for one-time migrations. Fresh installs\n"
                     " start at the current version; existing stores missing this key are\n"
                     " treated as version 0 and migrated forward.")
                 .defaulted(),
             field("bindings", &S::bindings)
                 .documented(" Defaults to empty on partial stores; the load path merges in the\n"
                             " default bindings for any missing keys before the settings are used.")
                 .defaulted(),
             field("shortcut_activation", &S::shortcut_activation)
                 .documented(
                     " Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are\n"
                     " migrated from it in `apply_settings_migrations`.")
                 .defaulted(),
             field("hold_threshold_ms", &S::hold_threshold_ms)
                 .documented(
                     " Hold-or-toggle only: a press held at least this long is push-to-talk,\n"
                     " anything shorter is a tap that locks recording on.")
                 .defaulted(),
             field("audio_feedback", &S::audio_feedback).defaulted(),
             field("audio_feedback_volume", &S::audio_feedback_volume).defaulted(),
             field("sound_theme", &S::sound_theme).defaulted(),
             field("start_hidden", &S::start_hidden).defaulted(),
             field("autostart_enabled", &S::autostart_enabled).defaulted(),
             field("update_checks_enabled", &S::update_checks_enabled).defaulted(),
             field("show_whats_new_on_update", &S::show_whats_new_on_update).defaulted(),
             field("whats_new_last_seen_version", &S::whats_new_last_seen_version)
                 .documented(
                     " The app version whose What's New the user has already seen. Fresh installs\n"
                     " default to the current version (nothing is \"new\" to them). Existing "
                     "users\n"
                     " upgrading from before this key existed are blanked by the migration so "
                     "they\n"
                     " see the current release's notes — see `apply_settings_migrations`.")
                 .when_absent(absent_version),
             field("selected_model", &S::selected_model).defaulted(),
             field("onboarding_completed", &S::onboarding_completed).defaulted(),
             field("always_on_microphone", &S::always_on_microphone).defaulted(),
             field("selected_microphone", &S::selected_microphone).defaulted(),
             field("selected_channel", &S::selected_channel)
                 .documented(" Which input channel to use on the selected microphone device.\n"
                             " None means \"average all channels\" (original behavior).")
                 .defaulted(),
             field("clamshell_microphone", &S::clamshell_microphone).defaulted(),
             field("selected_output_device", &S::selected_output_device).defaulted(),
             field("translate_to_english", &S::translate_to_english).defaulted(),
             field("selected_language", &S::selected_language).when_absent([](S& s) {
               // Runs before the migrations, so they treat the computed language like a stored
               // one. Anything but "auto" becomes the first candidate for `spoken_languages`, and
               // "zh-Hans" or "zh-Hant" is split into "zh" and a script when `chinese_script` is
               // missing.
               s.selected_language = default_selected_language();
             }),
             field("spoken_languages", &S::spoken_languages)
                 .documented(
                     " Every language the person dictates in (codes, e.g. [\"en\", \"zh\"]),\n"
                     " picked during onboarding. Empty until then.")
                 .defaulted(),
             field("overlay_position", &S::overlay_position).defaulted(),
             field("debug_mode", &S::debug_mode).defaulted(),
             field("log_level", &S::log_level).read_by(read_into<read_log_level>).defaulted(),
             field("custom_words", &S::custom_words).defaulted(),
             field("model_unload_timeout", &S::model_unload_timeout).defaulted(),
             field("word_correction_threshold", &S::word_correction_threshold).defaulted(),
             field("history_limit", &S::history_limit)
                 .exported_as_kind("usize")
                 .read_by(read_into<json::read_usize>)
                 .defaulted(),
             field("recording_retention_period", &S::recording_retention_period).defaulted(),
             field("paste_method", &S::paste_method).defaulted(),
             field("clipboard_handling", &S::clipboard_handling).defaulted(),
             field("auto_submit", &S::auto_submit).defaulted(),
             field("auto_submit_key", &S::auto_submit_key).defaulted(),
             field("post_process_enabled", &S::post_process_enabled).defaulted(),
             field("post_process_provider_id", &S::post_process_provider_id).when_absent([](S& s) {
               // The id is filled in without regard to the provider list, which may be stored
               // while the id is not. `load_settings_value` passes the finished record to
               // `ensure_post_process_defaults` afterwards.
               s.post_process_provider_id = default_post_process_provider_id();
             }),
             field("post_process_providers", &S::post_process_providers).when_absent([](S& s) {
               // Applies only when the key is missing. A stored list, even an empty one, is taken
               // as it stands here, and additions are left to `ensure_post_process_defaults`.
               s.post_process_providers = default_post_process_providers();
             }),
             field("post_process_api_keys", &S::post_process_api_keys)
                 .read_by(read_into<read_api_keys>)
                 .shown_by(show_redacted_keys)
                 .when_absent(
                     [](S& s) { s.post_process_api_keys = default_post_process_api_keys(); }),
             field("post_process_models", &S::post_process_models).when_absent([](S& s) {
               // Built by a call because the value is no constant that a member initialiser of
               // AppSettings holds. The lambda captures nothing, which keeps the table usable in
               // constant expressions.
               s.post_process_models = default_post_process_models();
             }),
             field("post_process_prompts", &S::post_process_prompts).when_absent([](S& s) {
               // Fills the list only; `post_process_selected_prompt_id` has its own entry and is
               // not set to match.
               s.post_process_prompts = default_post_process_prompts();
             }),
             field("post_process_selected_prompt_id", &S::post_process_selected_prompt_id)
                 .defaulted(),
             field("mute_while_recording", &S::mute_while_recording).defaulted(),
             field("append_trailing_space", &S::append_trailing_space).defaulted(),
             field("app_language", &S::app_language).when_absent([](S& s) {
               // Also reaches `spoken_languages`: when that list has to be derived, this value is
               // a candidate after the selected language and ahead of the system languages.
               s.app_language = default_app_language();
             }),
             field("theme", &S::theme).defaulted(),
             field("experimental_enabled", &S::experimental_enabled).defaulted(),
             field("lazy_stream_close", &S::lazy_stream_close).defaulted(),
             field("airpods_mode", &S::airpods_mode)
                 .documented(
                     " Experimental, macOS only: move a Bluetooth headset (AirPods) to this\n"
                     " Mac while recording, so its microphone does not return silence while\n"
                     " another Apple device is playing through it.")
                 .defaulted(),
             field("keyboard_implementation", &S::keyboard_implementation).defaulted(),
             field("show_tray_icon", &S::show_tray_icon).defaulted(),
             field("paste_delay_ms", &S::paste_delay_ms).defaulted(),
             field("paste_delay_after_ms", &S::paste_delay_after_ms).defaulted(),
             field("reliable_paste", &S::reliable_paste)
                 .documented(
                     " Debug-gated (\"beta\") receipt-sequenced paste: restore the clipboard only\n"
                     " after the target app actually reads the transcript, instead of after a\n"
                     " fixed delay. See `paste_tx`. macOS and Windows only.")
                 .defaulted(),
             field("typing_tool", &S::typing_tool).defaulted(),
             field("external_script_path", &S::external_script_path).defaulted(),
             field("filler_word_removal_enabled", &S::filler_word_removal_enabled).defaulted(),
             field("custom_filler_words", &S::custom_filler_words).defaulted(),
             field("chinese_script", &S::chinese_script)
                 .documented(
                     " Fresh installs default from the OS locale; existing stores are migrated\n"
                     " in `apply_settings_migrations`.")
                 .defaulted(),
             field("transcribe_accelerator", &S::transcribe_accelerator).defaulted(),
             field("transcribe_gpu_device", &S::transcribe_gpu_device)
                 .documented(
                     " Stable kelvano device selector. This is derived from the backend's\n"
                     " `device_id` when available (or its name for backends such as Metal),\n"
                     " never from the process-local device registry index.")
                 .read_by(read_into<read_gpu_device_setting>)
                 .defaulted(),
             field("extra_recording_buffer_ms", &S::extra_recording_buffer_ms).defaulted(),
             field("vad_enabled", &S::vad_enabled).defaulted(),
             field("vad_backend", &S::vad_backend)
                 .documented(
                     " Experimental detector implementation. Silero remains the stable default.")
                 .defaulted(),
             field("long_form_chunking", &S::long_form_chunking)
                 .documented(
                     " Decode long audio in chunks cut at pauses, for models whose accuracy\n"
                     " degrades on long audio. Independent of `vad_enabled`, which only\n"
                     " decides whether silence is dropped from recordings.")
                 .defaulted(),
             field("language_detection", &S::language_detection).defaulted(),
             field("language_detection_window_secs", &S::language_detection_window_secs)
                 .documented(
                     " Seconds of speech the language detector hears (debug). Read through\n"
                     " [`AppSettings::language_detection_window_samples`], which clamps it.")
                 .defaulted(),
             field("overlay_style", &S::overlay_style)
                 .documented(
                     " Which recording overlay to show: None / Minimal / Live. Streaming mode is\n"
                     " not gated on this — that follows model capability. Migrated from the old\n"
                     " `overlay_position` (position `none` → style `None`).")
                 .defaulted())
      .counting_surplus()
      .documented(
          " The record-wide default (backed by the default `AppSettings` value)\n"
          " guarantees every field — including ones added in the future — falls back to\n"
          " its `get_default_settings()` value when missing from a stored settings\n"
          " object, so a partial store can never fail the whole load (#1619).\n"
          " Field-level defaults below take precedence where present.");
}

}  // namespace noru
