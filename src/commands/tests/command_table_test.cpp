/*
 * Holds the expected list of commands and compares the real command table with it, row by row and
 * in order. Each command description is turned into short text for its arguments and its answer,
 * so a difference shows as two readable strings. Further tests check that the dispatcher has a
 * handler for each described name, that the totals by kind add up, and that doc lines are indented
 * alike. A command that is added, removed or retyped has to be changed in the catalogue and in the
 * totals as well.
 */
#include "commands/command_table.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "typed_export/type_description.h"

namespace noru {
namespace {

using typed_export::CommandDescription;
using typed_export::ResultShape;
using typed_export::TypeDescription;

// One row of the command catalogue: argument keys with their types, the answer, and whether
// the handler is asynchronous, written as the catalogue writes them.
struct CatalogueRow {
  // Compared exactly, and row i of the catalogue is held against row i of the table, so position
  // counts as well as spelling.
  std::string_view name;
  // Keys are written in lower camel case, as the page sends them, separated by a comma and a
  // blank. An empty text stands for a command without arguments.
  std::string_view arguments;
  // "none" is a command that returns nothing at all, "value: T" one that cannot fail, and
  // "fallible: T" one that may answer an error. "fallible: nothing" may fail but has no result on
  // success.
  std::string_view answer;
  bool is_async;
};

// clang-format off
constexpr CatalogueRow kCatalogue[] = {
      {"change_binding", "id: string, binding: string", "fallible: BindingResponse", false},
      {"reset_binding", "id: string", "fallible: BindingResponse", false},
      {"change_shortcut_activation_setting", "activation: ShortcutActivation", "fallible: nothing", false},
      {"change_hold_threshold_ms_setting", "ms: u64", "fallible: nothing", false},
      {"change_audio_feedback_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_audio_feedback_volume_setting", "volume: f32", "fallible: nothing", false},
      {"change_sound_theme_setting", "theme: string", "fallible: nothing", false},
      {"change_theme_setting", "theme: string", "fallible: nothing", false},
      {"change_start_hidden_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_autostart_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_translate_to_english_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_selected_language_setting", "language: string", "fallible: nothing", false},
      {"change_spoken_languages_setting", "languages: list of string", "fallible: nothing", false},
      {"change_overlay_position_setting", "position: string", "fallible: nothing", false},
      {"change_overlay_style_setting", "style: string", "fallible: nothing", false},
      {"change_debug_mode_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_word_correction_threshold_setting", "threshold: f64", "fallible: nothing", false},
      {"change_extra_recording_buffer_setting", "ms: u64", "fallible: nothing", false},
      {"change_language_detection_setting", "mode: LanguageDetectionMode", "fallible: nothing", false},
      {"change_language_detection_window_setting", "secs: u32", "fallible: nothing", false},
      {"change_paste_delay_ms_setting", "ms: u64", "fallible: nothing", false},
      {"change_paste_delay_after_ms_setting", "ms: u64", "fallible: nothing", false},
      {"change_reliable_paste_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_paste_method_setting", "method: string", "fallible: nothing", false},
      {"get_available_typing_tools", "", "value: list of string", false},
      {"change_typing_tool_setting", "tool: string", "fallible: nothing", false},
      {"change_external_script_path_setting", "path: string or null", "fallible: nothing", false},
      {"change_clipboard_handling_setting", "handling: string", "fallible: nothing", false},
      {"change_auto_submit_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_auto_submit_key_setting", "key: string", "fallible: nothing", false},
      {"change_post_process_enabled_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_experimental_enabled_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_post_process_base_url_setting", "providerId: string, baseUrl: string", "fallible: nothing", false},
      {"change_post_process_api_format_setting", "providerId: string, apiFormat: PostProcessApiFormat", "fallible: nothing", false},
      {"change_post_process_api_key_setting", "providerId: string, apiKey: string", "fallible: nothing", false},
      {"change_post_process_model_setting", "providerId: string, model: string", "fallible: nothing", false},
      {"set_post_process_provider", "providerId: string", "fallible: nothing", false},
      {"fetch_post_process_models", "providerId: string", "fallible: list of string", true},
      {"add_post_process_prompt", "name: string, prompt: string", "fallible: LLMPrompt", false},
      {"update_post_process_prompt", "id: string, name: string, prompt: string", "fallible: nothing", false},
      {"delete_post_process_prompt", "id: string", "fallible: nothing", false},
      {"set_post_process_selected_prompt", "id: string", "fallible: nothing", false},
      {"update_custom_words", "words: list of string", "fallible: nothing", false},
      {"suspend_all_bindings", "", "fallible: nothing", false},
      {"resume_all_bindings", "", "fallible: nothing", false},
      {"change_mute_while_recording_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_append_trailing_space_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_lazy_stream_close_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_vad_enabled_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_long_form_chunking_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_vad_backend_setting", "backend: VadBackend", "fallible: nothing", true},
      {"change_filler_word_removal_enabled_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_chinese_script_setting", "script: ChineseScript", "fallible: nothing", false},
      {"change_app_language_setting", "language: string", "fallible: nothing", false},
      {"change_update_checks_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_show_whats_new_on_update_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_whats_new_last_seen_version_setting", "version: string", "fallible: nothing", false},
      {"change_keyboard_implementation_setting", "implementation: string", "fallible: ImplementationChangeResult", false},
      {"get_keyboard_implementation", "", "value: string", false},
      {"change_show_tray_icon_setting", "enabled: boolean", "fallible: nothing", false},
      {"change_transcribe_accelerator_setting", "accelerator: TranscribeAcceleratorSetting", "fallible: nothing", false},
      {"change_transcribe_gpu_device", "device: string or null", "fallible: nothing", false},
      {"get_available_accelerators", "", "value: AvailableAccelerators", true},
      {"start_zalto_keys_recording", "bindingId: string", "fallible: nothing", false},
      {"stop_zalto_keys_recording", "", "fallible: nothing", false},
      {"get_secure_input_status", "", "value: SecureInputStatus", false},
      {"run_keyboard_diagnostic", "durationSecs: u32 or null", "fallible: KeyboardDiagnosticReport", true},
      {"trigger_update_check", "", "fallible: nothing", false},
      {"show_main_window_command", "", "fallible: nothing", false},
      {"cancel_operation", "", "none", false},
      {"is_portable", "", "value: boolean", false},
      {"is_update_checks_locked", "", "value: boolean", false},
      {"get_app_dir_path", "", "fallible: string", false},
      {"get_app_settings", "", "fallible: AppSettings", false},
      {"get_default_settings", "", "fallible: AppSettings", false},
      {"get_log_dir_path", "", "fallible: string", false},
      {"set_log_level", "level: LogLevel", "fallible: nothing", false},
      {"open_recordings_folder", "", "fallible: nothing", false},
      {"open_log_dir", "", "fallible: nothing", false},
      {"open_app_data_dir", "", "fallible: nothing", false},
      {"check_apple_intelligence_available", "", "value: boolean", false},
      {"initialize_text_input", "", "fallible: nothing", false},
      {"initialize_shortcuts", "", "fallible: nothing", false},
      {"reset_macos_permission", "permission: MacPermission", "fallible: nothing", false},
      {"complete_onboarding", "", "fallible: nothing", false},
      {"get_available_models", "", "fallible: list of ModelInfo", true},
      {"get_model_info", "modelId: string", "fallible: ModelInfo or null", true},
      {"download_model", "modelId: string", "fallible: nothing", true},
      {"download_language_detector", "", "fallible: nothing", true},
      {"is_language_detector_downloaded", "", "value: boolean", false},
      {"delete_model", "modelId: string", "fallible: nothing", true},
      {"get_retired_models", "", "value: list of RetiredModel", false},
      {"delete_retired_model", "modelId: string", "fallible: nothing", true},
      {"cancel_download", "modelId: string", "fallible: nothing", true},
      {"set_active_model", "modelId: string", "fallible: nothing", true},
      {"get_current_model", "", "fallible: string", true},
      {"get_transcription_model_status", "", "fallible: string or null", true},
      {"is_model_loading", "", "fallible: boolean", true},
      {"rescan_local_models", "", "fallible: nothing", true},
      {"update_microphone_mode", "alwaysOn: boolean", "fallible: nothing", true},
      {"get_microphone_mode", "", "fallible: boolean", false},
      {"get_windows_microphone_permission_status", "", "value: WindowsMicrophonePermissionStatus", false},
      {"open_microphone_privacy_settings", "", "fallible: nothing", false},
      {"get_available_microphones", "", "fallible: list of AudioDevice", true},
      {"set_selected_microphone", "deviceName: string", "fallible: nothing", true},
      {"get_selected_microphone", "", "fallible: string", false},
      {"get_available_output_devices", "", "fallible: list of AudioDevice", true},
      {"set_selected_output_device", "deviceName: string", "fallible: nothing", false},
      {"get_selected_output_device", "", "fallible: string", false},
      {"play_test_sound", "soundType: string", "none", true},
      {"check_custom_sounds", "", "value: CustomSounds", false},
      {"set_clamshell_microphone", "deviceName: string", "fallible: nothing", false},
      {"get_clamshell_microphone", "", "fallible: string", false},
      {"is_recording", "", "value: boolean", false},
      {"get_microphone_channels", "deviceName: string", "fallible: u16", true},
      {"set_selected_channel", "channel: u16 or null", "fallible: nothing", true},
      {"change_airpods_mode_setting", "enabled: boolean", "fallible: nothing", true},
      {"set_model_unload_timeout", "timeout: ModelUnloadTimeout", "none", false},
      {"get_model_load_status", "", "fallible: ModelLoadStatus", false},
      {"get_language_status", "modelId: string", "value: LanguageStatus", false},
      {"unload_model_manually", "", "fallible: nothing", false},
      {"get_history_entries", "cursor: i64 or null, limit: usize or null", "fallible: PaginatedHistory", true},
      {"toggle_history_entry_saved", "id: i64", "fallible: nothing", true},
      {"get_audio_file_path", "fileName: string", "fallible: string", true},
      {"delete_history_entry", "id: i64", "fallible: nothing", true},
      {"retry_history_entry_transcription", "id: i64", "none", false},
      {"cancel_history_entry_transcription", "id: i64", "none", false},
      {"transcribe_file", "path: string", "fallible: HistoryEntry", true},
      {"update_history_limit", "limit: usize", "fallible: nothing", true},
      {"update_recording_retention_period", "period: string", "fallible: nothing", true},
      {"is_laptop", "", "fallible: boolean", false},
      {"get_active_notices", "", "value: list of Notice", false},
      {"dismiss_notice", "source: NoticeSource, code: NoticeCode", "none", false},
      {"dismiss_overlay_notice", "", "none", false},
};
// clang-format on

std::string type_text(const TypeDescription& type) {
  // One overload for each kind of type, so a new kind in the variant stops the build here until
  // its text is decided. Nested types go back through `type_text`, which puts the words together
  // from the outside in: a list of strings gives "list of string".
  struct Visit {
    // Strings and booleans get plain words of their own; the number types keep their exported
    // names, such as u16, f32 or usize, so a change of width shows up in the catalogue.
    std::string operator()(typed_export::Primitive kind) const {
      if (kind == typed_export::Primitive::String) return "string";
      if (kind == typed_export::Primitive::Bool) return "boolean";
      return std::string(typed_export::name_of(kind));
    }
    std::string operator()(const typed_export::ListType& list) const {
      return "list of " + type_text(*list.element);
    }
    // Only the value type is printed, without any word about the key.
    std::string operator()(const typed_export::MapType& map) const {
      return "map of " + type_text(*map.value);
    }
    // The suffix follows the inner text, so an optional u16 reads "u16 or null" and an optional
    // record "ModelInfo or null".
    std::string operator()(const typed_export::NullableType& nullable) const {
      return type_text(*nullable.inner) + " or null";
    }
    // A record is known by its name alone. Changing its fields does not alter the catalogue text,
    // but renaming it does.
    std::string operator()(const typed_export::RecordType& record) const {
      return std::string(record.name);
    }
    std::string operator()(const typed_export::EnumerationType& enumeration) const {
      return std::string(enumeration.name);
    }
    // The empty tuple is how a command without a result is described, and `Totals` looks for the
    // word "nothing" that it gives.
    std::string operator()(const typed_export::TupleType& tuple) const {
      return tuple.elements.empty() ? "nothing" : "tuple";
    }
    // A reference prints the name it points to, just as the record or enumeration itself would, so
    // a row reads the same whichever way the type is described.
    std::string operator()(const typed_export::ReferenceType& reference) const {
      return std::string(reference.identity.name);
    }
  };
  return std::visit(Visit{}, type.kind);
}

// For `change_binding` this gives "id: string, binding: string". The separator is written only
// when something is already there, so a command without arguments gives the empty text that its
// row holds.
std::string arguments_text(const CommandDescription& command) {
  std::string out;
  for (const auto& argument : command.arguments) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}: {}", typed_export::lower_camel_case(argument.name),
                       type_text(argument.type));
  }
  return out;
}

// Descriptions that are incomplete give a text in angle brackets. No catalogue row contains one,
// so they turn up as an ordinary mismatch with the name of the command beside it.
std::string answer_text(const CommandDescription& command) {
  switch (command.shape) {
    case ResultShape::None: return "none";
    case ResultShape::Value:
      // The description is tested before it is read, since a command of this shape might have been
      // registered without one.
      return "value: " + (command.value ? type_text(*command.value) : "<no description>");
    case ResultShape::Fallible:
      // The catalogue leaves out the error type because it has to be a string for every fallible
      // command. That rule is enforced here: any other type, or none, spoils the text of the row.
      if (!command.error || type_text(*command.error) != "string") return "fallible: <bad error>";
      return "fallible: " + (command.value ? type_text(*command.value) : "<no description>");
  }
  // Reached only if the shape holds a value outside the three cases, which an enumeration in C++
  // can.
  return "<bad shape>";
}

// The table is built anew for each test, because GoogleTest creates a fresh fixture object every
// time.
struct CommandTable : ::testing::Test {
  // Must stay above `list`: members are initialized in the order they are declared, and building
  // the list uses the registry.
  typed_export::TypeRegistry registry;
  TypedCommandList list = build_typed_command_list(registry);
};

// The two sizes are asserted first and stop the test on a mismatch, because the loop reads both
// tables with the same index and would otherwise run past the end of the shorter one.
TEST_F(CommandTable, EveryRowMatchesTheCatalogueInOrder) {
  ASSERT_EQ(list.commands.size(), std::size(kCatalogue));
  // The capacity shows that room for exactly this many commands was reserved. Had the vector been
  // too small and grown on the way, it would normally have ended up with a different capacity.
  ASSERT_EQ(list.commands.capacity(), kCommandCount);
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    const CommandDescription& got = list.commands[i];
    const CatalogueRow& want = kCatalogue[i];
    // Names the row in any failure below, counted from 1 as a reader would count the catalogue.
    // The expected name is used, so a shifted table shows where it first went out of step.
    SCOPED_TRACE(fmt::format("row {} {}", i + 1, want.name));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(arguments_text(got), want.arguments);
    EXPECT_EQ(answer_text(got), want.answer);
    EXPECT_EQ(got.is_async, want.is_async);
  }
}

// Three steps together prove that the sets are equal: no name is listed twice, each listed name
// has a handler, and the dispatcher holds no more entries than there are commands. Without the
// size check, an extra handler that nobody described would pass.
TEST_F(CommandTable, TheDispatcherKnowsExactlyTheListedNames) {
  // The set holds views, not copies, which works because `list` lives as long as the test does.
  std::set<std::string_view> names;
  for (const CommandDescription& command : list.commands) {
    // `insert` reports false in `second` when the name was there already, which is how a repeated
    // command is found.
    EXPECT_TRUE(names.insert(command.name).second) << command.name << " twice";
    EXPECT_TRUE(list.dispatcher->contains(command.name)) << command.name;
    // The lengths of the names are pinned as well: the shortest is `is_laptop` with 9 characters,
    // the longest `change_whats_new_last_seen_version_setting` with 42, and no name has 10 or 41.
    // A new name outside these bounds means this test has to be changed with it.
    EXPECT_GE(command.name.size(), 9u) << command.name;
    EXPECT_LE(command.name.size(), 42u) << command.name;
    EXPECT_NE(command.name.size(), 10u) << command.name;
    EXPECT_NE(command.name.size(), 41u) << command.name;
  }
  EXPECT_EQ(list.dispatcher->size(), kCommandCount);

  // The list comes with a dispatcher of its own, while other code fills one through
  // `register_command_table`. Both ways must give the same set of names, so the size and the names
  // are checked again on this one.
  CommandDispatcher registered;
  register_command_table(registered);
  EXPECT_EQ(registered.size(), kCommandCount);
  for (const CommandDescription& command : list.commands)
    EXPECT_TRUE(registered.contains(command.name)) << command.name;
}

// Counts the table by kind, apart from the catalogue. Someone who edits a command and its row
// together still has to account for the change here.
TEST_F(CommandTable, Totals) {
  std::size_t fallible = 0, fallible_nothing = 0, value = 0, none = 0, async = 0,
              without_arguments = 0, documented = 0;
  for (const CommandDescription& command : list.commands) {
    if (command.shape == ResultShape::Fallible) {
      ++fallible;
      // Counted inside the fallible branch, so it is a part of that total: 113 fallible commands,
      // of which 86 return nothing and 27 return a result.
      if (command.value && type_text(*command.value) == "nothing") ++fallible_nothing;
    }
    // A comparison adds 1 when it is true and 0 when it is not, so these lines count without
    // branches.
    value += command.shape == ResultShape::Value;
    none += command.shape == ResultShape::None;
    async += command.is_async;
    without_arguments += command.arguments.empty();
    documented += !command.docs.empty();
  }
  // The three shapes cover the whole table: 113 fallible, 14 with a plain value and 7 with none
  // make 134 commands.
  EXPECT_EQ(fallible, 113u);
  EXPECT_EQ(fallible_nothing, 86u);
  EXPECT_EQ(value, 14u);
  EXPECT_EQ(none, 7u);
  EXPECT_EQ(async, 31u);
  // The synchronous commands are the remainder: 134 less 31 leaves 103.
  EXPECT_EQ(list.commands.size() - async, 103u);
  // The other 88 commands take at least one argument.
  EXPECT_EQ(without_arguments, 46u);
  // Docs are not part of the catalogue rows, so this total is what notices a doc text that was
  // lost or added.
  EXPECT_EQ(documented, 22u);
}

// Checks the shape of the doc texts line by line. A command without docs skips the inner loop and
// passes.
TEST_F(CommandTable, DocLinesBeginWithOneBlank) {
  for (const CommandDescription& command : list.commands) {
    std::string_view rest = command.docs;
    while (!rest.empty()) {
      // Without a further line break `find` gives `npos`, and `substr` then takes the rest as the
      // last line. " One\n\n Two" is thus read as " One", an empty line and " Two".
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // Empty lines separate paragraphs and need no blank in front.
      if (!line.empty()) {
        EXPECT_EQ(line.substr(0, 1), " ") << command.name << ": " << line;
        // A line made of a single blank passes, since `substr` then returns one character, which
        // is not equal to two blanks.
        EXPECT_NE(line.substr(0, 2), "  ") << command.name << ": " << line;
      }
      // Steps over the line break itself. The last line leaves an empty rest, which ends the loop,
      // and adding 1 to `npos` would wrap round to 0 and read the same text for ever.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
}

}  // namespace
}  // namespace noru
