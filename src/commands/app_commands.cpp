/*
 * Binds command names to their handlers on the dispatcher, together with the argument keys and the
 * way each handler is run. register_app_commands is the way in: it calls one helper per group of
 * commands, then the registration functions of other modules. In a binding the descriptors stand
 * in the order of the handler's parameters after the app handle; Arg reads a value sent by the
 * caller and StateRef supplies a managed object. Names and keys are plain strings that callers
 * must match, so renaming one breaks its callers without a compile error.
 */
#include "commands/app_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/action_commands.h"
#include "commands/audio_commands.h"
#include "commands/binding_commands.h"
#include "commands/history_commands.h"
#include "commands/job_commands.h"
#include "commands/model_commands.h"
#include "commands/permission_commands.h"
#include "commands/prompt_commands.h"
#include "commands/provider_commands.h"
#include "commands/setting_side_effects.h"
#include "commands/settings_commands.h"
#include "commands/shortcut_commands.h"
#include "folders/folders.h"
#include "notices/notice_store.h"
#include "settings/json_form.h"
#include "settings/reading.h"
#include "shortcut/commands.h"
#include "shortcut/key_recording.h"
#include "shortcut/shortcut.h"

namespace noru {
namespace {

using shell::AppHandle;

// An argument read through read_enum_setting<E>: the caller's text becomes an enum value or an
// error before the handler is reached, so the handler deals with valid values alone. For a setting
// whose command has its own fallback, use the tolerant table in register_setting_commands instead.
template <class E>
Arg<E, Result<E> (*)(json::Source&)> strict_enum(std::string_view key) {
  return {key, &read_enum_setting<E>};
}

// The store comes in as a StateRef, not from the caller, so callers send nothing for it. Both
// handlers are lambdas because they call methods of that store.
void register_notice_commands(CommandDispatcher& d) {
  d.register_command("get_active_notices", sync_command(
                                               [](const AppHandle&, NoticeStore* store) {
                                                 // The store's notices are already written out as
                                                 // JSON here, and JsonText marks the text as such.
                                                 return JsonText{to_json_text(store->active())};
                                               },
                                               StateRef<NoticeStore>{"store"}));
  // A notice is dismissed by source and code together, so a caller has to send both. The
  // descriptors follow the lambda's parameters: source, code, then the store.
  d.register_command("dismiss_notice",
                     sync_command([](const AppHandle& app, NoticeSource source, NoticeCode code,
                                     NoticeStore* store) { store->dismiss(app, source, code); },
                                  Arg<NoticeSource>{"source"}, Arg<NoticeCode>{"code"},
                                  StateRef<NoticeStore>{"store"}));
}

// Both functions take no parameters, while a handler is called with the app handle; the lambdas
// accept the handle and drop it.
void register_folder_commands(CommandDispatcher& d) {
  d.register_command("is_portable", sync_command([](const AppHandle&) { return is_portable(); }));
  d.register_command("is_update_checks_locked",
                     sync_command([](const AppHandle&) { return is_update_checks_locked(); }));
}

// Grouped by the type of the argument, not by topic. Settings that share a signature and a key go
// through a table or a shared descriptor; the others are bound one by one.
void register_setting_commands(CommandDispatcher& d) {
  // One descriptor serves the whole table below, so each of those commands expects its value under
  // "enabled".
  const Arg<bool> enabled{"enabled"};
  // A further on/off setting needs just a row here, provided its handler has exactly this
  // signature and its caller sends "enabled". A handler with another signature does not compile in
  // this table and needs its own binding.
  const struct {
    const char* name;
    Status (*handler)(const AppHandle&, bool);
  } booleans[] = {
      {"change_audio_feedback_setting", &change_audio_feedback_setting},
      {"change_translate_to_english_setting", &change_translate_to_english_setting},
      {"change_reliable_paste_setting", &change_reliable_paste_setting},
      {"change_auto_submit_setting", &change_auto_submit_setting},
      {"change_experimental_enabled_setting", &change_experimental_enabled_setting},
      {"change_mute_while_recording_setting", &change_mute_while_recording_setting},
      {"change_append_trailing_space_setting", &change_append_trailing_space_setting},
      {"change_lazy_stream_close_setting", &change_lazy_stream_close_setting},
      {"change_vad_enabled_setting", &change_vad_enabled_setting},
      {"change_long_form_chunking_setting", &change_long_form_chunking_setting},
      {"change_filler_word_removal_enabled_setting", &change_filler_word_removal_enabled_setting},
      {"change_start_hidden_setting", &change_start_hidden_setting},
      {"change_show_whats_new_on_update_setting", &change_show_whats_new_on_update_setting},
      {"change_debug_mode_setting", &change_debug_mode_setting},
      {"change_update_checks_setting", &change_update_checks_setting},
  };
  for (const auto& c : booleans) d.register_command(c.name, sync_command(c.handler, enabled));

  // Shared by the four duration settings that follow. The type is unsigned, so a handler never
  // sees a negative duration; the bindings state no upper limit.
  const Arg<std::uint64_t> ms{"ms"};
  d.register_command("change_hold_threshold_ms_setting",
                     sync_command(&change_hold_threshold_ms_setting, ms));
  d.register_command("change_extra_recording_buffer_setting",
                     sync_command(&change_extra_recording_buffer_setting, ms));
  d.register_command("change_paste_delay_ms_setting",
                     sync_command(&change_paste_delay_ms_setting, ms));
  d.register_command("change_paste_delay_after_ms_setting",
                     sync_command(&change_paste_delay_after_ms_setting, ms));
  // Volume and threshold are fractional, hence double, and each has a key of its own. No range is
  // given in the binding, so the number reaches the handler as it was read.
  d.register_command("change_audio_feedback_volume_setting",
                     sync_command(&change_audio_feedback_volume_setting, Arg<double>{"volume"}));
  d.register_command(
      "change_word_correction_threshold_setting",
      sync_command(&change_word_correction_threshold_setting, Arg<double>{"threshold"}));
  // Whole seconds in 32 bits, unlike the 64-bit millisecond settings above.
  d.register_command(
      "change_language_detection_window_setting",
      sync_command(&change_language_detection_window_setting, Arg<std::uint32_t>{"secs"}));

  // Optional, so that a caller can send no path at all. The handler can then tell "no script"
  // (nullopt) from a path that is an empty text.
  d.register_command(
      "change_external_script_path_setting",
      sync_command(&change_external_script_path_setting, Arg<std::optional<std::string>>{"path"}));
  // Takes the complete list of words in one call; there is no command here for a single word.
  d.register_command("update_custom_words",
                     sync_command(&update_custom_words, Arg<std::vector<std::string>>{"words"}));
  d.register_command(
      "change_whats_new_last_seen_version_setting",
      sync_command(&change_whats_new_last_seen_version_setting, Arg<std::string>{"version"}));

  // Strict, as is the Chinese script below: a text the reader rejects ends in an error and the
  // handler does not run.
  d.register_command("change_shortcut_activation_setting",
                     sync_command(&change_shortcut_activation_setting,
                                  strict_enum<ShortcutActivation>("activation")));
  d.register_command(
      "change_chinese_script_setting",
      sync_command(&change_chinese_script_setting, strict_enum<ChineseScript>("script")));

  // Tolerant enumerations take any text; the command matches it and falls back itself.
  const struct {
    const char* name;
    // Unlike the on/off table, the key differs from row to row: the sound theme arrives as
    // "theme", the typing tool as "tool". A wrong key here compiles, but the command then misses
    // its argument.
    const char* key;
    // The handler gets a view, while the binding below reads a std::string that owns the text. A
    // handler must copy whatever it keeps after the call.
    Status (*handler)(const AppHandle&, std::string_view);
  } tolerant[] = {
      {"change_sound_theme_setting", "theme", &change_sound_theme_setting},
      {"change_paste_method_setting", "method", &change_paste_method_setting},
      {"change_typing_tool_setting", "tool", &change_typing_tool_setting},
      {"change_clipboard_handling_setting", "handling", &change_clipboard_handling_setting},
      {"change_auto_submit_key_setting", "key", &change_auto_submit_key_setting},
  };
  for (const auto& c : tolerant)
    d.register_command(c.name, sync_command(c.handler, Arg<std::string>{c.key}));
}

// Each command names its provider by "providerId" as the first argument, so one descriptor is
// shared. The value to store comes second; selecting a provider needs the id alone.
void register_provider_commands(CommandDispatcher& d) {
  const Arg<std::string> provider_id{"providerId"};
  d.register_command("change_post_process_base_url_setting",
                     sync_command(&change_post_process_base_url_setting, provider_id,
                                  Arg<std::string>{"baseUrl"}));
  // The one strict value in this group: the format must be a known enum name, while URL, key and
  // model are passed on as free text.
  d.register_command("change_post_process_api_format_setting",
                     sync_command(&change_post_process_api_format_setting, provider_id,
                                  strict_enum<PostProcessApiFormat>("apiFormat")));
  d.register_command(
      "change_post_process_api_key_setting",
      sync_command(&change_post_process_api_key_setting, provider_id, Arg<std::string>{"apiKey"}));
  d.register_command(
      "change_post_process_model_setting",
      sync_command(&change_post_process_model_setting, provider_id, Arg<std::string>{"model"}));
  d.register_command("set_post_process_provider",
                     sync_command(&set_post_process_provider, provider_id));
}

// All three descriptors are strings, so the compiler can't catch a swapped pair: exchanging `name`
// and `prompt` would still build and would put each text in the other's place. Check the order
// against the handler's parameters when changing a binding.
void register_prompt_commands(CommandDispatcher& d) {
  const Arg<std::string> id{"id"};
  const Arg<std::string> name{"name"};
  const Arg<std::string> prompt{"prompt"};
  d.register_command("add_post_process_prompt",
                     sync_command(&add_post_process_prompt, name, prompt));
  d.register_command("update_post_process_prompt",
                     sync_command(&update_post_process_prompt, id, name, prompt));
  // Deleting and selecting need just the id, under the same "id" key that the update uses.
  d.register_command("delete_post_process_prompt", sync_command(&delete_post_process_prompt, id));
  d.register_command("set_post_process_selected_prompt",
                     sync_command(&set_post_process_selected_prompt, id));
}

// The way a command runs follows from what it does. Listing devices or changing the live recording
// stream can take a while, so those commands are bound with blocking_command; commands that read
// or store a choice are bound with sync_command.
void register_audio_commands(CommandDispatcher& d) {
  // An owned copy of the text, given to each blocking binding below.
  const std::string join(kAudioTaskJoinFailed);
  // Shared by input and output commands. For the commands that store a device, the value "default"
  // means no particular device.
  const Arg<std::string> device_name{"deviceName"};
  d.register_command("update_microphone_mode",
                     blocking_command(join, &update_microphone_mode, Arg<bool>{"alwaysOn"}));
  d.register_command("get_available_microphones",
                     blocking_command(join, &get_available_microphones));
  d.register_command("get_available_output_devices",
                     blocking_command(join, &get_available_output_devices));
  d.register_command("get_microphone_channels",
                     blocking_command(join, &get_microphone_channels, device_name));
  // The cue keeps its runtime task busy while it plays.
  d.register_command("play_test_sound",
                     async_command(&play_test_sound, Arg<std::string>{"soundType"}));
  d.register_command("set_selected_microphone",
                     blocking_command(join, &set_selected_microphone, device_name));
  // Optional because having no channel chosen is a valid setting: a nullopt is applied to the
  // stream and stored like a number.
  d.register_command(
      "set_selected_channel",
      blocking_command(join, &set_selected_channel, Arg<std::optional<std::uint16_t>>{"channel"}));
  d.register_command("change_airpods_mode_setting",
                     blocking_command(join, &change_airpods_mode_setting, Arg<bool>{"enabled"}));

  // From here on no handler lists devices or reopens the stream, so running them synchronously is
  // acceptable. Move a binding up to the blocking ones if its handler starts to do either.
  d.register_command("get_microphone_mode", sync_command(&get_microphone_mode));
  d.register_command("get_selected_microphone", sync_command(&get_selected_microphone));
  d.register_command("get_selected_output_device", sync_command(&get_selected_output_device));
  d.register_command("get_clamshell_microphone", sync_command(&get_clamshell_microphone));
  // Synchronous although set_selected_microphone is not: the output choice and the clamshell
  // microphone are just written to the settings, with no stream to reopen.
  d.register_command("set_selected_output_device",
                     sync_command(&set_selected_output_device, device_name));
  d.register_command("set_clamshell_microphone",
                     sync_command(&set_clamshell_microphone, device_name));
  d.register_command("check_custom_sounds", sync_command(&check_custom_sounds));
  d.register_command("is_recording", sync_command(&is_recording));
}

// The status query and the privacy page take no argument; the reset has to be told which
// permission is meant.
void register_permission_commands(CommandDispatcher& d) {
  d.register_command("get_windows_microphone_permission_status",
                     sync_command(&get_windows_microphone_permission_status));
  d.register_command("open_microphone_privacy_settings",
                     sync_command(&open_microphone_privacy_settings));
  d.register_command("reset_macos_permission",
                     sync_command(&reset_macos_permission, Arg<MacPermission>{"permission"}));
}

}  // namespace

// The groups do not depend on each other in this file.
void register_app_commands(CommandDispatcher& dispatcher) {
  register_notice_commands(dispatcher);
  register_folder_commands(dispatcher);
  register_setting_commands(dispatcher);
  register_provider_commands(dispatcher);
  register_prompt_commands(dispatcher);
  register_audio_commands(dispatcher);
  register_permission_commands(dispatcher);
  shortcut::register_shortcut_commands(dispatcher);
  // The key recording gets its outside calls passed in; the default set is used here.
  shortcut::register_key_recording_commands(dispatcher, shortcut::default_key_recording_seams());
  register_history_commands(dispatcher);
  register_job_commands(dispatcher);
  register_binding_commands(dispatcher);
  // Receives the shortcut functions as pointers, so the side-effect commands can register and
  // unregister shortcuts without naming that module themselves.
  register_setting_side_effect_commands(dispatcher, {&register_shortcut, &unregister_shortcut});
  register_model_commands(dispatcher);
  register_action_commands(dispatcher);
}

}  // namespace noru
