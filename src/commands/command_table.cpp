/*
 * Holds the whole command list as rows of a served name, a runner and a doc text, and feeds it to
 * two consumers. register_command_table only puts the runners on a dispatcher, while
 * build_typed_command_list first asks them for their signatures and returns those descriptions
 * beside a dispatcher of its own. Both take their rows from command_rows, so the described names
 * and arguments cannot drift from the served ones. The seams reach the few handlers that need them
 * by lambda capture, and the typed list is built with empty seams.
 */
#include "commands/command_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/action_commands.h"
#include "commands/app_level_commands.h"
#include "commands/audio_commands.h"
#include "commands/history_commands.h"
#include "commands/job_commands.h"
#include "commands/model_commands.h"
#include "commands/permission_commands.h"
#include "commands/prompt_commands.h"
#include "commands/provider_commands.h"
#include "commands/settings_commands.h"
#include "commands/shortcut_commands.h"
#include "folders/folders.h"
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"
#include "overlay/overlay.h"
#include "settings/reading.h"
#include "shortcut/backend_switch.h"
#include "shortcut/binding_change.h"
#include "shortcut/commands.h"

namespace noru {
namespace {

using shell::AppHandle;

// Name and docs are views that own nothing, so they must point at text that outlives the row. The
// rows below use string literals and the constants of this file; a view of a local std::string
// would dangle once command_rows returns.
struct CommandRow {
  std::string_view name;
  CommandRunner runner;
  std::string_view docs;
};

// ---- Readers of the arguments whose JSON form is not the C++ type's own ----

template <class E>
using NameArg = Arg<E, ReadVariantName<E>>;

// Lets a plain function serve as an argument's reader. Unlike the functor readers, which Arg can
// create from their type alone, a pointer has to be handed over beside the argument's name,
// because a value-initialised one is null.
template <class T>
using ReadFn = Result<T> (*)(json::Source&);

// The value is the same 64-bit type that the `ms` argument uses with the default reader. What
// differs is the reading through read_usize and the type name "usize" given for the typed
// description.
struct ReadUsize {
  static constexpr std::string_view kExportedAs = "usize";
  Result<std::uint64_t> operator()(json::Source& in) const { return json::read_usize(in); }
};

// Wraps a number that was read, so 50 becomes an optional holding 50. This reader never produces
// an empty optional itself: a failed read leaves through NORU_TRY as an error. The exported name
// is that of the plain number and says nothing of the optional.
struct ReadOptionalUsize {
  static constexpr std::string_view kExportedAs = "usize";
  Result<std::optional<std::uint64_t>> operator()(json::Source& in) const {
    return std::optional<std::uint64_t>(NORU_TRY(json::read_usize(in)));
  }
};

// The stored names, and "traditional" for the Taiwan form.
Result<ChineseScript> read_chinese_script(json::Source& in) {
  // Two steps can fail here: the argument may not be readable as a string, which returns at once,
  // or the string may not be a script name, which is handled after the parse.
  const std::string_view text = NORU_TRY(json::read_str(in));
  auto script = parse_chinese_script(text);
  // Rebuilds the parser's failure through the source, so an unknown name is reported like other
  // read errors of this argument. The message can be moved out because `script` is dropped right
  // after.
  if (!script) return tl::unexpected(in.error(std::move(script.error().message)));
  return *script;
}

// ---- Doc texts ----

constexpr std::string_view kSuspendAllBindingsDocs =
    " Temporarily unregister all bindings while the user is recording a\n"
    " shortcut in the UI. This avoids firing actions while keys are recorded.";
// These texts are data, not source comments: build_typed_command_list copies them into its
// descriptions, so an edit here changes its result. Every line inside a text begins with a space,
// and "\n" separates the lines because adjacent literals are joined without a break.
constexpr std::string_view kResumeAllBindingsDocs =
    " Re-register all bindings after the user has finished recording.";
// The backslash-n at the end of a literal is needed: without it the next literal would continue on
// the same line of the text.
constexpr std::string_view kChangeKeyboardImplementationDocs =
    " Change the keyboard implementation with runtime switching.\n"
    " This will unregister all shortcuts from the old implementation,\n"
    " validate shortcuts for the new implementation (resetting invalid ones to defaults),\n"
    " and register them with the new implementation.";
constexpr std::string_view kGetKeyboardImplementationDocs =
    " Get the current keyboard implementation";
constexpr std::string_view kGetAvailableAcceleratorsDocs =
    " Return which accelerators and GPU devices are available for this build.\n"
    "\n"
    " First-call cost is dominated by enumerating GPU devices through the\n"
    " kelvano Metal/Vulkan backend, which loads dynamic libraries and\n"
    " probes hardware. Run it on the blocking pool so the webview thread\n"
    " stays responsive; start-up pre-warms it (`start_engine_warm_up` in app/run.cpp).";
constexpr std::string_view kStartKeyRecordingDocs = " Start key recording mode";
constexpr std::string_view kStopKeyRecordingDocs = " Stop key recording mode";
constexpr std::string_view kCheckAppleIntelligenceDocs =
    " Check if Apple Intelligence is available on this device.\n"
    " Called by the frontend when the user selects Apple Intelligence provider.";
constexpr std::string_view kInitializeTextInputDocs =
    " Prepares the simulated keyboard and text input.";
constexpr std::string_view kInitializeShortcutsDocs =
    " Initialize keyboard shortcuts.\n"
    " On macOS, this should be called after accessibility permissions are granted.\n"
    " This is idempotent - calling it multiple times is safe.";
constexpr std::string_view kResetMacosPermissionDocs =
    " Clears Noru's macOS grant for `permission` before asking for it. A grant is\n"
    " tied to the app's code signature, so after an update the old entry stays in\n"
    " System Settings without matching the new build: macOS neither honors it nor\n"
    " asks again, and onboarding waits forever (see the issue tracker). Only called while the\n"
    " permission reads as not granted, so there is no working grant to lose.";
constexpr std::string_view kCompleteOnboardingDocs =
    " Mark onboarding as finished; called when its last screen closes, so quitting\n"
    " midway resumes the flow.";
// The backquoted identifier is part of the text and is not checked by the compiler, so renaming
// the constant it mentions leaves this text behind.
constexpr std::string_view kDownloadLanguageDetectorDocs =
    " Download the language detector on its own. Progress, completion,\n"
    " cancellation and failure use the model download events under\n"
    " `LANGUAGE_DETECTOR_ID`.";
constexpr std::string_view kIsLanguageDetectorDownloadedDocs =
    " Whether the language detector is on disk.";
constexpr std::string_view kRescanLocalModelsDocs =
    " Re-scan local sources (custom models dir + shared HF cache) for models added\n"
    " since launch";
constexpr std::string_view kGetLanguageStatusDocs =
    " The language transcription on `model_id` will use, for the picker.";
constexpr std::string_view kRetryHistoryEntryDocs =
    " Queues the entry to be transcribed again with the current model. Its\n"
    " progress and outcome arrive as `TranscriptionJob` events.";
constexpr std::string_view kCancelHistoryEntryDocs =
    " Stops the entry's background transcription: a queued one is dropped, a\n"
    " running one stops after the chunk it is on. The entry keeps the text it\n"
    " had before.";
constexpr std::string_view kTranscribeFileDocs =
    " Adds an audio or video file to History and queues its transcription.\n"
    " Fails without adding anything if the file has no audio Noru can read.";
constexpr std::string_view kIsLaptopDocs =
    " Stub implementation for non-macOS platforms\n"
    " Always returns false since laptop detection is macOS-specific";
constexpr std::string_view kDismissNoticeDocs =
    " The user is done with a notice. Matching the code leaves alone a newer\n"
    " notice that replaced it after the user's view was drawn.";
constexpr std::string_view kDismissOverlayNoticeDocs =
    " Hides the overlay notice; it stays active in the tray and footer.";

// ---- The rows ----

std::vector<CommandRow> command_rows(CommandTableSeams seams) {
  // Rows are kept in the order they are added, and build_typed_command_list gives its descriptions
  // in that same order.
  std::vector<CommandRow> rows;
  // Only an allocation hint: one row more than kCommandCount is still added, at the cost of a
  // reallocation, and nothing here compares the count with the rows.
  rows.reserve(kCommandCount);
  // Takes the runner by value and moves it into the row, so a temporary from sync_command and its
  // siblings is not copied here. Rows that give no docs carry an empty view.
  const auto row = [&](std::string_view name, CommandRunner runner, std::string_view docs = {}) {
    rows.push_back({name, std::move(runner), docs});
  };

  // Arguments shared by several rows are declared once, so their JSON names are spelled the same
  // everywhere. Changing a string here changes what callers of all those rows have to send.
  const Arg<bool> enabled{"enabled"};
  const Arg<std::uint64_t> ms{"ms"};
  const Arg<std::string> id{"id"};
  const Arg<std::string> language{"language"};
  const Arg<std::string> provider_id{"providerId"};
  const Arg<std::string> name{"name"};
  const Arg<std::string> prompt{"prompt"};
  const Arg<std::string> model_id{"modelId"};
  const Arg<std::string> device_name{"deviceName"};
  // Has the same JSON name as `id` above but is read as a signed 64-bit number: history entries
  // are numbered, while bindings and prompts have text ids. Swapping the two in a row would change
  // what that command accepts.
  const Arg<std::int64_t> entry_id{"id"};
  // A StateRef takes its value from the app's managed state and not from the caller's arguments.
  // Handlers receive it as a pointer, as the NoticeStore lambdas further down show.
  const StateRef<ModelManager> models{"modelManager"};
  // The label "transcriptionManager" goes with three types in this table: TranscriptionControl
  // here, EngineControls for the accelerator list, and TranscriptionManager for the load status
  // and the manual unload. The type and not the label tells them apart, so each has to be managed
  // under its own type.
  const StateRef<TranscriptionControl> transcription{"transcriptionManager"};
  const StateRef<HistoryManager> history{"historyManager"};
  const StateRef<BackgroundTranscriptionQueue> jobs{"jobs"};
  const StateRef<NoticeStore> store{"store"};
  // Turns the view into a string that the audio rows share. The "{}" stays in it as the place for
  // the reason when a task does not complete.
  const std::string audio_join(kAudioTaskJoinFailed);

  // Values reach the handler by position after the app, in the order in which the arguments follow
  // it. Here `id` becomes binding_id and "binding" becomes the chord, and as both are strings the
  // compiler would not notice if they were swapped.
  row("change_binding",
      sync_command(
          [](const AppHandle& app, const std::string& binding_id, const std::string& chord) {
            return change_binding_impl(app, binding_id, chord);
          },
          id, Arg<std::string>{"binding"}));
  row("reset_binding",
      sync_command([](const AppHandle& app,
                      const std::string& binding_id) { return reset_binding(app, binding_id); },
                   id));
  // With NameArg the enum is read from its variant name before the handler runs, so the setter
  // receives an enum value. Rows that take Arg<std::string>, such as the sound theme below, pass
  // the raw text on, and judging it is left to the setter.
  row("change_shortcut_activation_setting",
      sync_command(&change_shortcut_activation_setting, NameArg<ShortcutActivation>{"activation"}));
  row("change_hold_threshold_ms_setting", sync_command(&change_hold_threshold_ms_setting, ms));
  row("change_audio_feedback_setting", sync_command(&change_audio_feedback_setting, enabled));
  row("change_audio_feedback_volume_setting",
      sync_command(&change_audio_feedback_volume_setting, Arg<float>{"volume"}));
  row("change_sound_theme_setting",
      sync_command(&change_sound_theme_setting, Arg<std::string>{"theme"}));
  row("change_theme_setting", sync_command(&change_theme_setting, Arg<std::string>{"theme"}));
  row("change_start_hidden_setting", sync_command(&change_start_hidden_setting, enabled));
  row("change_autostart_setting", sync_command(&change_autostart_setting, enabled));
  row("change_translate_to_english_setting",
      sync_command(&change_translate_to_english_setting, enabled));
  row("change_selected_language_setting",
      sync_command(&change_selected_language_setting, language));
  row("change_spoken_languages_setting",
      sync_command(&change_spoken_languages_setting, Arg<std::vector<std::string>>{"languages"}));
  row("change_overlay_position_setting",
      sync_command(&change_overlay_position_setting, Arg<std::string>{"position"}));
  row("change_overlay_style_setting",
      sync_command(&change_overlay_style_setting, Arg<std::string>{"style"}));
  row("change_debug_mode_setting", sync_command(&change_debug_mode_setting, enabled));
  row("change_word_correction_threshold_setting",
      sync_command(&change_word_correction_threshold_setting, Arg<double>{"threshold"}));
  row("change_extra_recording_buffer_setting",
      sync_command(&change_extra_recording_buffer_setting, ms));
  row("change_language_detection_setting",
      sync_command(&change_language_detection_setting, NameArg<LanguageDetectionMode>{"mode"}));
  row("change_language_detection_window_setting",
      sync_command(&change_language_detection_window_setting, Arg<std::uint32_t>{"secs"}));
  row("change_paste_delay_ms_setting", sync_command(&change_paste_delay_ms_setting, ms));
  row("change_paste_delay_after_ms_setting",
      sync_command(&change_paste_delay_after_ms_setting, ms));
  row("change_reliable_paste_setting", sync_command(&change_reliable_paste_setting, enabled));
  row("change_paste_method_setting",
      sync_command(&change_paste_method_setting, Arg<std::string>{"method"}));
  row("get_available_typing_tools", sync_command(&get_available_typing_tools));
  row("change_typing_tool_setting",
      sync_command(&change_typing_tool_setting, Arg<std::string>{"tool"}));
  // The optional lets a caller give no path at all, which the setter can tell apart from an empty
  // text.
  row("change_external_script_path_setting",
      sync_command(&change_external_script_path_setting, Arg<std::optional<std::string>>{"path"}));
  row("change_clipboard_handling_setting",
      sync_command(&change_clipboard_handling_setting, Arg<std::string>{"handling"}));
  row("change_auto_submit_setting", sync_command(&change_auto_submit_setting, enabled));
  row("change_auto_submit_key_setting",
      sync_command(&change_auto_submit_key_setting, Arg<std::string>{"key"}));
  // Moves `shortcuts` out of the seams, so no later row may read that member. The lambda is not
  // mutable, so the setter sees its captured copy as const on each call.
  row("change_post_process_enabled_setting",
      sync_command(
          [shortcuts = std::move(seams.shortcuts)](const AppHandle& app, bool on) {
            return change_post_process_enabled_setting(app, on, shortcuts);
          },
          enabled));
  row("change_experimental_enabled_setting",
      sync_command(&change_experimental_enabled_setting, enabled));
  row("change_post_process_base_url_setting",
      sync_command(&change_post_process_base_url_setting, provider_id,
                   Arg<std::string>{"baseUrl"}));
  row("change_post_process_api_format_setting",
      sync_command(&change_post_process_api_format_setting, provider_id,
                   NameArg<PostProcessApiFormat>{"apiFormat"}));
  row("change_post_process_api_key_setting",
      sync_command(&change_post_process_api_key_setting, provider_id, Arg<std::string>{"apiKey"}));
  row("change_post_process_model_setting",
      sync_command(&change_post_process_model_setting, provider_id, Arg<std::string>{"model"}));
  row("set_post_process_provider", sync_command(&set_post_process_provider, provider_id));
  // Runs on the blocking pool, so waiting for the provider's answer does not hold up the calling
  // thread. The first argument is the error text for a task that did not complete; it does not
  // replace the errors that the function itself returns.
  row("fetch_post_process_models",
      blocking_command("Model list task failed: {}", &fetch_post_process_models, provider_id));
  row("add_post_process_prompt", sync_command(&add_post_process_prompt, name, prompt));
  row("update_post_process_prompt", sync_command(&update_post_process_prompt, id, name, prompt));
  row("delete_post_process_prompt", sync_command(&delete_post_process_prompt, id));
  row("set_post_process_selected_prompt", sync_command(&set_post_process_selected_prompt, id));
  row("update_custom_words",
      sync_command(&update_custom_words, Arg<std::vector<std::string>>{"words"}));
  row("suspend_all_bindings", sync_command(&suspend_all_shortcuts), kSuspendAllBindingsDocs);
  row("resume_all_bindings", sync_command(&resume_all_shortcuts), kResumeAllBindingsDocs);
  row("change_mute_while_recording_setting",
      sync_command(&change_mute_while_recording_setting, enabled));
  row("change_append_trailing_space_setting",
      sync_command(&change_append_trailing_space_setting, enabled));
  row("change_lazy_stream_close_setting", sync_command(&change_lazy_stream_close_setting, enabled));
  row("change_vad_enabled_setting", sync_command(&change_vad_enabled_setting, enabled));
  row("change_long_form_chunking_setting",
      sync_command(&change_long_form_chunking_setting, enabled));
  // Grouped with the audio commands in its join message and its blocking run, because changing the
  // detector also rebuilds the stream, as RecordingControls::set_vad_backend describes.
  row("change_vad_backend_setting",
      blocking_command(audio_join, &shortcut::change_vad_backend_setting,
                       NameArg<VadBackend>{"backend"}));
  row("change_filler_word_removal_enabled_setting",
      sync_command(&change_filler_word_removal_enabled_setting, enabled));
  // Uses its own reader instead of NameArg so that "traditional" is accepted beside the stored
  // names. With ReadVariantName that extra spelling would depend on the enum's variant names.
  row("change_chinese_script_setting",
      sync_command(&change_chinese_script_setting,
                   Arg<ChineseScript, ReadFn<ChineseScript>>{"script", &read_chinese_script}));
  row("change_app_language_setting", sync_command(&change_app_language_setting, language));
  row("change_update_checks_setting", sync_command(&change_update_checks_setting, enabled));
  row("change_show_whats_new_on_update_setting",
      sync_command(&change_show_whats_new_on_update_setting, enabled));
  row("change_whats_new_last_seen_version_setting",
      sync_command(&change_whats_new_last_seen_version_setting, Arg<std::string>{"version"}));
  row("change_keyboard_implementation_setting",
      sync_command(
          [](const AppHandle& app, const std::string& implementation) {
            return change_keyboard_implementation_setting(app, implementation);
          },
          Arg<std::string>{"implementation"}),
      kChangeKeyboardImplementationDocs);
  // Answers with an owned string built from the enum's text, so the described result is a string
  // and not the enum type.
  row("get_keyboard_implementation", sync_command([](const AppHandle& app) {
        return std::string(to_text(get_keyboard_implementation(app)));
      }),
      kGetKeyboardImplementationDocs);
  row("change_show_tray_icon_setting", sync_command(&change_show_tray_icon_setting, enabled));
  row("change_transcribe_accelerator_setting",
      sync_command(&change_transcribe_accelerator_setting,
                   NameArg<TranscribeAcceleratorSetting>{"accelerator"}));
  row("change_transcribe_gpu_device",
      sync_command(&change_transcribe_gpu_device, Arg<std::optional<std::string>>{"device"}));
  // Refused by the dispatcher where no transcription manager is managed.
  row("get_available_accelerators",
      blocking_command(std::string(shortcut::kGetAcceleratorsPanicked),
                       &shortcut::get_available_accelerators,
                       StateRef<EngineControls>{"transcriptionManager"}),
      kGetAvailableAcceleratorsDocs);
  // Copies key_recording instead of moving it, because the stop row below needs the same object.
  // Moving it here would leave the stop command with an emptied seam. The binding id is taken by
  // value so that it can be moved on.
  row("start_zalto_keys_recording",
      sync_command(
          [recording = seams.key_recording](const AppHandle& app, std::string binding_id) {
            return shortcut::start_zalto_keys_recording(app, recording, std::move(binding_id));
          },
          Arg<std::string>{"bindingId"}),
      kStartKeyRecordingDocs);
  row("stop_zalto_keys_recording",
      sync_command([recording = seams.key_recording](const AppHandle& app) {
        return shortcut::stop_zalto_keys_recording(app, recording);
      }),
      kStopKeyRecordingDocs);
  row("get_secure_input_status", sync_command(&shortcut::get_secure_input_status));
  row("run_keyboard_diagnostic", async_command(&shortcut::run_keyboard_diagnostic,
                                               Arg<std::optional<std::uint32_t>>{"durationSecs"}));
  row("trigger_update_check", sync_command(&trigger_update_check));
  row("show_main_window_command", sync_command(&show_main_window_command));
  row("cancel_operation", sync_command(&cancel_operation));
  // The handler form used in this table takes the app first. is_portable and
  // is_update_checks_locked are called without one, so small lambdas accept the app and ignore it.
  row("is_portable", sync_command([](const AppHandle&) { return is_portable(); }));
  row("is_update_checks_locked",
      sync_command([](const AppHandle&) { return is_update_checks_locked(); }));
  row("get_app_dir_path", sync_command(&get_app_dir_path));
  row("get_app_settings", sync_command(&get_app_settings));
  // Callers use the string and not the function's name: this one is served as get_default_settings
  // although the function ends in _command. Renaming a function changes nothing for the UI, while
  // renaming the string breaks its calls.
  row("get_default_settings", sync_command(&get_default_settings_command));
  row("get_log_dir_path", sync_command(&get_log_dir_path));
  row("set_log_level", sync_command(&set_log_level, Arg<LogLevel, ReadLogLevel>{"level"}));
  row("open_recordings_folder", sync_command(&open_recordings_folder));
  row("open_log_dir", sync_command(&open_log_dir));
  row("open_app_data_dir", sync_command(&open_app_data_dir));
  row("check_apple_intelligence_available", sync_command(&check_apple_intelligence_available),
      kCheckAppleIntelligenceDocs);
  row("initialize_text_input", sync_command(&initialize_text_input), kInitializeTextInputDocs);
  row("initialize_shortcuts", sync_command(&initialize_shortcuts), kInitializeShortcutsDocs);
  row("reset_macos_permission",
      sync_command(&reset_macos_permission, NameArg<MacPermission>{"permission"}),
      kResetMacosPermissionDocs);
  row("complete_onboarding", sync_command(&complete_onboarding), kCompleteOnboardingDocs);
  row("get_available_models", async_command(&get_available_models, models));
  row("get_model_info", async_command(&get_model_info, model_id, models));
  row("download_model", download_command(&download_model, model_id, models));
  row("download_language_detector", download_command(&download_language_detector, models),
      kDownloadLanguageDetectorDocs);
  row("is_language_detector_downloaded", sync_command(&is_language_detector_downloaded, models),
      kIsLanguageDetectorDownloadedDocs);
  // File work and the engine's unload block: these run on the blocking pool.
  row("delete_model", blocking_command("model delete task panicked: {}", &delete_model, model_id,
                                       models, transcription));
  row("get_retired_models", sync_command(&get_retired_models, models));
  row("delete_retired_model", blocking_command("retired model delete task panicked: {}",
                                               &delete_retired_model, model_id, models));
  row("cancel_download", async_command(&cancel_download, model_id, models));
  // The two state references follow model_id in the order of the handler's parameters. They take
  // no part in the JSON, so the caller sends only the model id.
  row("set_active_model", async_command(&set_active_model, model_id, models, transcription));
  row("get_current_model", async_command(&get_current_model));
  row("get_transcription_model_status",
      async_command(&get_transcription_model_status, transcription));
  row("is_model_loading", async_command(&is_model_loading, transcription));
  row("rescan_local_models",
      blocking_command("rescan task panicked: {}", &rescan_local_models, models),
      kRescanLocalModelsDocs);
  // Blocks while the stream closes and reopens. The setting is saved before the manager is moved,
  // so an error answer does not mean that the stored mode is still the old one.
  row("update_microphone_mode",
      blocking_command(audio_join, &update_microphone_mode, Arg<bool>{"alwaysOn"}));
  row("get_microphone_mode", sync_command(&get_microphone_mode));
  row("get_windows_microphone_permission_status",
      sync_command(&get_windows_microphone_permission_status));
  row("open_microphone_privacy_settings", sync_command(&open_microphone_privacy_settings));
  row("get_available_microphones", blocking_command(audio_join, &get_available_microphones));
  row("set_selected_microphone",
      blocking_command(audio_join, &set_selected_microphone, device_name));
  row("get_selected_microphone", sync_command(&get_selected_microphone));
  row("get_available_output_devices", blocking_command(audio_join, &get_available_output_devices));
  // Only stores the name and reopens nothing, so it can answer directly, unlike
  // set_selected_microphone above, which has to wait for the stream. The clamshell microphone row
  // is synchronous for the same reason.
  row("set_selected_output_device", sync_command(&set_selected_output_device, device_name));
  row("get_selected_output_device", sync_command(&get_selected_output_device));
  // The cue keeps its runtime task busy while it plays.
  row("play_test_sound", async_command(&play_test_sound, Arg<std::string>{"soundType"}));
  row("check_custom_sounds", sync_command(&check_custom_sounds));
  row("set_clamshell_microphone", sync_command(&set_clamshell_microphone, device_name));
  row("get_clamshell_microphone", sync_command(&get_clamshell_microphone));
  // The flag is read without the manager's locks, so this direct call does not wait behind a
  // command that is reopening the stream.
  row("is_recording", sync_command(&is_recording));
  row("get_microphone_channels",
      blocking_command(audio_join, &get_microphone_channels, device_name));
  // The manager is changed before the setting is saved, the reverse of set_selected_microphone.
  // After an error from the manager the stored channel is therefore still the previous one.
  row("set_selected_channel", blocking_command(audio_join, &set_selected_channel,
                                               Arg<std::optional<std::uint16_t>>{"channel"}));
  row("change_airpods_mode_setting",
      blocking_command(audio_join, &change_airpods_mode_setting, enabled));
  // Reads the timeout with the reader for stored enum settings instead of NameArg, so a call
  // accepts the forms that this reader accepts. The template argument has to be written out, since
  // taking the function's address needs one particular instance.
  row("set_model_unload_timeout",
      sync_command(&set_model_unload_timeout,
                   Arg<ModelUnloadTimeout, ReadFn<ModelUnloadTimeout>>{
                       "timeout", &read_enum_setting<ModelUnloadTimeout>}));
  row("get_model_load_status",
      sync_command(&get_model_load_status, StateRef<TranscriptionManager>{"transcriptionManager"}));
  row("get_language_status", sync_command(&get_language_status, model_id, models),
      kGetLanguageStatusDocs);
  row("unload_model_manually",
      sync_command(&unload_model_manually, StateRef<TranscriptionManager>{"transcriptionManager"}));
  // Both paging values are optional. The limit needs ReadOptionalUsize to be described as "usize",
  // whereas the cursor uses the default reader and is signed, like the entry ids.
  row("get_history_entries",
      async_command(&get_history_entries, Arg<std::optional<std::int64_t>>{"cursor"},
                    Arg<std::optional<std::uint64_t>, ReadOptionalUsize>{"limit"}, history));
  row("toggle_history_entry_saved", async_command(&toggle_history_entry_saved, entry_id, history));
  row("get_audio_file_path",
      async_command(&get_audio_file_path, Arg<std::string>{"fileName"}, history));
  row("delete_history_entry", async_command(&delete_history_entry, entry_id, history));
  // Synchronous although a transcription takes long: the call only puts the entry in the queue and
  // returns. A success answer therefore says that the work was accepted, not that there is new
  // text.
  row("retry_history_entry_transcription",
      sync_command(&retry_history_entry_transcription, entry_id, jobs), kRetryHistoryEntryDocs);
  row("cancel_history_entry_transcription",
      sync_command(&cancel_history_entry_transcription, entry_id, jobs), kCancelHistoryEntryDocs);
  // It reads any file the caller names: only the main window may call it.
  row("transcribe_file",
      only_from_window("main", blocking_command("Failed to read the file: {}", &transcribe_file,
                                                Arg<std::string>{"path"}, jobs)),
      kTranscribeFileDocs);
  row("update_history_limit",
      async_command(&update_history_limit, Arg<std::uint64_t, ReadUsize>{"limit"}, history));
  row("update_recording_retention_period",
      async_command(&update_recording_retention_period, Arg<std::string>{"period"}, history));
  row("is_laptop", sync_command(&is_laptop), kIsLaptopDocs);
  // Builds the vector that it returns, so the answer is the handler's own list and does not refer
  // to the store after the call.
  row("get_active_notices",
      sync_command([](const AppHandle&,
                      NoticeStore* notices) { return std::vector<Notice>(notices->active()); },
                   store));
  // The lambda returns nothing, so the caller gets the same answer whether or not a notice matched
  // the source and code it sent.
  row("dismiss_notice",
      sync_command([](const AppHandle& app, NoticeSource source, NoticeCode code,
                      NoticeStore* notices) { notices->dismiss(app, source, code); },
                   NameArg<NoticeSource>{"source"}, NameArg<NoticeCode>{"code"}, store),
      kDismissNoticeDocs);
  // The braces discard anything that the overlay function may return, so the command answers
  // without a value.
  row("dismiss_overlay_notice",
      sync_command([](const AppHandle& app) { dismiss_overlay_notice(app); }),
      kDismissOverlayNoticeDocs);
  return rows;
}

}  // namespace

// Describes the commands for the typed export and fills `registry` on the way, since each runner's
// signature is asked for with it. The rows come from empty seams, so the post-processing and
// key-recording handlers in this dispatcher hold default values instead of the program's own
// objects.
TypedCommandList build_typed_command_list(typed_export::TypeRegistry& registry) {
  auto dispatcher = std::make_shared<CommandDispatcher>();
  std::vector<typed_export::CommandDescription> commands;
  commands.reserve(kCommandCount);
  for (CommandRow& row : command_rows({})) {
    // Has to come before the runner is moved into the dispatcher at the end of the loop body;
    // afterwards neither the signature nor the execution kind could be relied on.
    typed_export::CommandSignature signature = row.runner.signature(registry);
    // The signature is a local used once, so its parts are moved out. The last value is true only
    // for runners marked Execution::Async.
    commands.push_back({row.name, std::move(signature.arguments), signature.shape,
                        std::move(signature.value), std::move(signature.error), row.docs,
                        row.runner.execution == Execution::Async});
    // Last use of the row: the runner moves out here, and the name is copied into a string for the
    // dispatcher.
    dispatcher->register_command(std::string(row.name), std::move(row.runner));
  }
  return {std::move(dispatcher), std::move(commands)};
}

// Registers the same rows with the real seams, which are moved through to the handlers that
// capture them. The doc texts are not used on this path.
void register_command_table(CommandDispatcher& dispatcher, CommandTableSeams seams) {
  // The returned vector lives until the loop ends, so moving the runners out of its rows affects
  // nobody else.
  for (CommandRow& row : command_rows(std::move(seams)))
    dispatcher.register_command(std::string(row.name), std::move(row.runner));
}

}  // namespace noru
