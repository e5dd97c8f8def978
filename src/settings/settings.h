#pragma once
// The settings record and its nested records. A plain value: nothing caches it; every reader
// loads it from the store and every writer saves it whole. Log target noru_app_lib::settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/enums.h"

namespace noru {

namespace json {
class Sink;
}  // namespace json

inline constexpr const char* kSettingsTarget = "noru_app_lib::settings";
inline constexpr std::uint32_t kCurrentSettingsSchemaVersion = 3;

// One keyboard shortcut binding; `id` equals its key in `AppSettings::bindings`.
struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;

  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// One post-processing prompt; `prompt` holds "${output}" where the transcript goes.
struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;

  friend bool operator==(const LLMPrompt&, const LLMPrompt&) = default;
};

// One language-model provider.
struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;
  PostProcessApiFormat api_format = PostProcessApiFormat::OpenAi;

  friend bool operator==(const PostProcessProvider&, const PostProcessProvider&) = default;
};

// Provider id -> API key, in plain text inside the program. A type of its own so that its
// debug form can redact the keys; everywhere else it is the plain map it derives from.
struct SecretMap : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;

  // The user's setting or clearing of a key: the one change that lets a stored key that could
  // not be read go.
  void set_key(std::string provider, std::string key) {
    unreadable.erase(provider);
    insert_or_assign(std::move(provider), std::move(key));
  }

  // Provider id -> the stored protected text of a key that could not be turned back (another
  // computer's or a lost key file's, damaged). Its key reads as ""; while it stays "", the
  // store form writes this text back unchanged, so a key file that returns finds its keys.
  std::map<std::string, std::string> unreadable;

  friend bool operator==(const SecretMap&, const SecretMap&) = default;
};

// Every user setting. The member order is the declaration order of the record (the IPC form
// writes it so). `AppSettings{}` holds the constant defaults only: the bindings, providers,
// prompts, key and model maps are empty and `app_language` and `chinese_script` are not
// derived; `get_default_settings()` gives the complete record of defaults.
struct AppSettings {
  std::uint32_t settings_schema_version = kCurrentSettingsSchemaVersion;
  std::map<std::string, ShortcutBinding> bindings;
  ShortcutActivation shortcut_activation = ShortcutActivation::HoldOrToggle;
  std::uint64_t hold_threshold_ms = 300;
  bool audio_feedback = false;
  float audio_feedback_volume = 1.0f;
  SoundTheme sound_theme = SoundTheme::Marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  bool show_whats_new_on_update = true;
  std::string whats_new_last_seen_version;  // the application's version in the defaults
  std::string selected_model;
  bool onboarding_completed = false;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::optional<std::uint16_t> selected_channel;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language = "auto";
  std::vector<std::string> spoken_languages;
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Debug;
  std::vector<std::string> custom_words;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Min5;
  double word_correction_threshold = 0.18;
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  PasteMethod paste_method = PasteMethod::CtrlV;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = false;
  std::string post_process_provider_id = "openai";
  std::vector<PostProcessProvider> post_process_providers;
  SecretMap post_process_api_keys;
  std::map<std::string, std::string> post_process_models;
  std::vector<LLMPrompt> post_process_prompts;
  std::optional<std::string> post_process_selected_prompt_id;
  bool mute_while_recording = false;
  bool append_trailing_space = false;
  std::string app_language = "en";
  Theme theme = Theme::Light;
  bool experimental_enabled = false;
  bool lazy_stream_close = false;
  bool airpods_mode = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::ZaltoKeys;
  bool show_tray_icon = true;
  std::uint64_t paste_delay_ms = 60;
  std::uint64_t paste_delay_after_ms = 60;
  bool reliable_paste = false;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  bool filler_word_removal_enabled = true;
  std::optional<std::vector<std::string>> custom_filler_words;
  ChineseScript chinese_script = ChineseScript::AsTranscribed;
  TranscribeAcceleratorSetting transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
  std::optional<std::string> transcribe_gpu_device;
  std::uint64_t extra_recording_buffer_ms = 0;
  bool vad_enabled = true;
  VadBackend vad_backend = VadBackend::Silero;
  bool long_form_chunking = true;
  LanguageDetectionMode language_detection = LanguageDetectionMode::WhenNeeded;
  std::uint32_t language_detection_window_secs = 5;
  OverlayStyle overlay_style = OverlayStyle::Live;

  // The language detector's window: `language_detection_window_secs` clamped to 2..30, at 16 kHz.
  std::uint64_t language_detection_window_samples() const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr std::size_t kAppSettingsKeyCount = 67;

// The IPC form (json_form.h), plain API keys: what a command answering the record sends.
// Declared beside the record so that every writer of it finds this one, never the generic
// record writer nor the store's form.
void write_value(json::Sink& out, const AppSettings& settings);

// The complete record of defaults. Reads the user's preferred UI languages (`app_language`)
// and the system languages (`chinese_script`); safe from any thread.
AppSettings get_default_settings();

// What get_default_settings puts under one key, for a reader that misses only that key.
std::string default_selected_language();
std::string default_post_process_provider_id();
std::vector<PostProcessProvider> default_post_process_providers();
SecretMap default_post_process_api_keys();
std::map<std::string, std::string> default_post_process_models();
std::vector<LLMPrompt> default_post_process_prompts();
std::string default_app_language();
std::map<std::string, ShortcutBinding> default_bindings();
ChineseScript default_chinese_script();

}  // namespace noru
