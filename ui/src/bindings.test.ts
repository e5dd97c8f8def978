import { describe, expect, test } from "vitest";
import { commands, events } from "./bindings";
import type { WindowHandle } from "./ipc";
import { answer, callsOf, emitted, fire, listenerCount, refuse } from "./testing/bridge";

// Every command of the core, with the keys of its argument object in declaration order.
const COMMANDS = `
  change_binding id binding
  reset_binding id
  change_shortcut_activation_setting activation
  change_hold_threshold_ms_setting ms
  change_audio_feedback_setting enabled
  change_audio_feedback_volume_setting volume
  change_sound_theme_setting theme
  change_theme_setting theme
  change_start_hidden_setting enabled
  change_autostart_setting enabled
  change_translate_to_english_setting enabled
  change_selected_language_setting language
  change_spoken_languages_setting languages
  change_overlay_position_setting position
  change_overlay_style_setting style
  change_debug_mode_setting enabled
  change_word_correction_threshold_setting threshold
  change_extra_recording_buffer_setting ms
  change_language_detection_setting mode
  change_language_detection_window_setting secs
  change_paste_delay_ms_setting ms
  change_paste_delay_after_ms_setting ms
  change_reliable_paste_setting enabled
  change_paste_method_setting method
  get_available_typing_tools
  change_typing_tool_setting tool
  change_external_script_path_setting path
  change_clipboard_handling_setting handling
  change_auto_submit_setting enabled
  change_auto_submit_key_setting key
  change_post_process_enabled_setting enabled
  change_experimental_enabled_setting enabled
  change_post_process_base_url_setting providerId baseUrl
  change_post_process_api_format_setting providerId apiFormat
  change_post_process_api_key_setting providerId apiKey
  change_post_process_model_setting providerId model
  set_post_process_provider providerId
  fetch_post_process_models providerId
  add_post_process_prompt name prompt
  update_post_process_prompt id name prompt
  delete_post_process_prompt id
  set_post_process_selected_prompt id
  update_custom_words words
  suspend_all_bindings
  resume_all_bindings
  change_mute_while_recording_setting enabled
  change_append_trailing_space_setting enabled
  change_lazy_stream_close_setting enabled
  change_vad_enabled_setting enabled
  change_long_form_chunking_setting enabled
  change_vad_backend_setting backend
  change_filler_word_removal_enabled_setting enabled
  change_chinese_script_setting script
  change_app_language_setting language
  change_update_checks_setting enabled
  change_show_whats_new_on_update_setting enabled
  change_whats_new_last_seen_version_setting version
  change_keyboard_implementation_setting implementation
  get_keyboard_implementation
  change_show_tray_icon_setting enabled
  change_transcribe_accelerator_setting accelerator
  change_transcribe_gpu_device device
  get_available_accelerators
  start_zalto_keys_recording bindingId
  stop_zalto_keys_recording
  get_secure_input_status
  run_keyboard_diagnostic durationSecs
  trigger_update_check
  show_main_window_command
  cancel_operation
  is_portable
  is_update_checks_locked
  get_app_dir_path
  get_app_settings
  get_default_settings
  get_log_dir_path
  set_log_level level
  open_recordings_folder
  open_log_dir
  open_app_data_dir
  check_apple_intelligence_available
  initialize_text_input
  initialize_shortcuts
  reset_macos_permission permission
  complete_onboarding
  get_available_models
  get_model_info modelId
  download_model modelId
  download_language_detector
  is_language_detector_downloaded
  delete_model modelId
  get_retired_models
  delete_retired_model modelId
  cancel_download modelId
  set_active_model modelId
  get_current_model
  get_transcription_model_status
  is_model_loading
  rescan_local_models
  update_microphone_mode alwaysOn
  get_microphone_mode
  get_windows_microphone_permission_status
  open_microphone_privacy_settings
  get_available_microphones
  set_selected_microphone deviceName
  get_selected_microphone
  get_available_output_devices
  set_selected_output_device deviceName
  get_selected_output_device
  play_test_sound soundType
  check_custom_sounds
  set_clamshell_microphone deviceName
  get_clamshell_microphone
  is_recording
  get_microphone_channels deviceName
  set_selected_channel channel
  change_airpods_mode_setting enabled
  set_model_unload_timeout timeout
  get_model_load_status
  get_language_status modelId
  unload_model_manually
  get_history_entries cursor limit
  toggle_history_entry_saved id
  get_audio_file_path fileName
  delete_history_entry id
  retry_history_entry_transcription id
  cancel_history_entry_transcription id
  transcribe_file path
  update_history_limit limit
  update_recording_retention_period period
  is_laptop
  get_active_notices
  dismiss_notice source code
  dismiss_overlay_notice
`
  .trim()
  .split("\n")
  .map((row) => {
    const [name, ...keys] = row.trim().split(/\s+/);
    return { name, keys };
  });

// Resolve to the value itself and reject with the core's text, instead of a result record.
const BARE = new Set([
  "getAvailableTypingTools",
  "getKeyboardImplementation",
  "getAvailableAccelerators",
  "getSecureInputStatus",
  "isPortable",
  "isUpdateChecksLocked",
  "checkAppleIntelligenceAvailable",
  "isLanguageDetectorDownloaded",
  "getRetiredModels",
  "getWindowsMicrophonePermissionStatus",
  "checkCustomSounds",
  "isRecording",
  "getLanguageStatus",
  "getActiveNotices",
]);
// Resolve to nothing and reject with the core's text.
const NO_RESULT = new Set([
  "cancelOperation",
  "playTestSound",
  "setModelUnloadTimeout",
  "retryHistoryEntryTranscription",
  "cancelHistoryEntryTranscription",
  "dismissNotice",
  "dismissOverlayNotice",
]);

const camel = (name: string) => name.replace(/_(.)/g, (_, letter: string) => letter.toUpperCase());
type Wrapper = (...args: unknown[]) => Promise<unknown>;
const wrapper = (name: string) => (commands as unknown as Record<string, Wrapper>)[camel(name)];

describe("commands", () => {
  test("has one wrapper per command, named in lower camel case, and 113/14/7 shapes", () => {
    expect(COMMANDS).toHaveLength(134);
    expect(Object.keys(commands).sort()).toEqual(COMMANDS.map((c) => camel(c.name)).sort());
    const wrapped = COMMANDS.map((c) => camel(c.name)).filter(
      (name) => !BARE.has(name) && !NO_RESULT.has(name),
    );
    expect([wrapped.length, BARE.size, NO_RESULT.size]).toEqual([113, 14, 7]);
  });

  test.each(COMMANDS)("$name sends its keys and settles in its shape", async ({ name, keys }) => {
    const call = wrapper(name);
    expect(call.length, "one parameter per key").toBe(keys.length);
    const shape = BARE.has(camel(name)) ? "bare" : NO_RESULT.has(camel(name)) ? "none" : "wrapped";

    // Values go through as they are: the very objects given, positionally, under the keys.
    const values = keys.map((key) => ({ value: key }));
    const reply = { answeredBy: name };
    answer(name, reply);
    const ok = await call(...values);
    const [sent] = callsOf(name);
    expect(Object.keys(sent)).toEqual(keys);
    keys.forEach((key, i) => expect(sent[key]).toBe(values[i]));
    expect(ok).toStrictEqual(
      shape === "wrapped" ? { status: "ok", data: reply } : shape === "bare" ? reply : undefined,
    );

    refuse(name, "refused by the core");
    const refused = call(...values);
    if (shape === "wrapped") {
      await expect(refused).resolves.toStrictEqual({
        status: "error",
        error: "refused by the core",
      });
    } else {
      await expect(refused).rejects.toBe("refused by the core");
    }

    // A failure of the page or of the IPC layer is thrown on, whatever the shape.
    const lost = new Error("the connection to the core was lost");
    answer(name, () => Promise.reject(lost));
    await expect(call(...values)).rejects.toBe(lost);
  });

  test("a command that answers null resolves to an ok result holding null", async () => {
    answer("change_debug_mode_setting", null);
    expect(await commands.changeDebugModeSetting(true)).toStrictEqual({ status: "ok", data: null });
  });

  test.each([
    [
      "change_binding",
      () => commands.changeBinding("transcribe", "ctrl+space"),
      { id: "transcribe", binding: "ctrl+space" },
    ],
    [
      "change_post_process_api_key_setting",
      () => commands.changePostProcessApiKeySetting("openai", "sk-1"),
      { providerId: "openai", apiKey: "sk-1" },
    ],
    [
      "update_post_process_prompt",
      () => commands.updatePostProcessPrompt("p1", "Tidy", "Fix ${output}"),
      { id: "p1", name: "Tidy", prompt: "Fix ${output}" },
    ],
    [
      "get_history_entries",
      () => commands.getHistoryEntries(null, 20),
      { cursor: null, limit: 20 },
    ],
    [
      "dismiss_notice",
      () => commands.dismissNotice("dictation", "PasteFailed"),
      { source: "dictation", code: "PasteFailed" },
    ],
    [
      "change_external_script_path_setting",
      () => commands.changeExternalScriptPathSetting(null),
      { path: null },
    ],
    ["get_app_settings", () => commands.getAppSettings(), {}],
  ] as const)("%s sends exactly the keys and values given", async (name, call, args) => {
    answer(name, null);
    await call();
    expect(callsOf(name)).toStrictEqual([args]);
  });
});

describe("events", () => {
  const EVENTS = [
    ["historyUpdatePayload", "history-update-payload"],
    ["noticesChanged", "notices-changed"],
    ["recordingStateEvent", "recording-state-event"],
    ["streamPhaseEvent", "stream-phase-event"],
    ["streamTextEvent", "stream-text-event"],
    ["transcriptionCompleteEvent", "transcription-complete-event"],
    ["transcriptionJob", "transcription-job"],
  ] as const;

  test("are the typed events, in order", () => {
    expect(Object.keys(events)).toEqual(EVENTS.map(([member]) => member));
  });

  test.each(EVENTS)("%s listens to, once-listens to and emits %s", async (member, name) => {
    const event = events[member] as unknown as {
      listen(h: (e: { payload: unknown }) => void): Promise<() => Promise<void>>;
      once(h: (e: { payload: unknown }) => void): Promise<() => Promise<void>>;
      emit(payload: unknown): Promise<void>;
    };
    const seen: unknown[] = [];
    const unlisten = await event.listen((e) => seen.push(["listen", e.payload]));
    await event.once((e) => seen.push(["once", e.payload]));
    expect(listenerCount(name)).toBe(2);
    fire(name, 1);
    fire(name, 2);
    expect(seen).toEqual([["listen", 1], ["once", 1], ["listen", 2]]);
    await unlisten();
    expect(listenerCount(name)).toBe(0);

    await event.emit({ sent: member });
    expect(emitted).toEqual([{ event: name, payload: { sent: member } }]);
  });

  test.each(EVENTS)("%s bound to a window uses that window's operations", async (member, name) => {
    const used: [string, string, unknown?][] = [];
    const unlisten = async () => {};
    const handle: WindowHandle = {
      listen: async (event) => (used.push(["listen", event]), unlisten),
      once: async (event) => (used.push(["once", event]), unlisten),
      emit: async (event, payload) => used.push(["emit", event, payload]),
    };
    const bound = (events[member] as unknown as (w: WindowHandle) => {
      listen(h: () => void): Promise<unknown>;
      once(h: () => void): Promise<unknown>;
      emit(payload: unknown): Promise<void>;
    })(handle);
    expect(await bound.listen(() => {})).toBe(unlisten);
    await bound.once(() => {});
    await bound.emit(7);
    expect(used).toEqual([["listen", name], ["once", name], ["emit", name, 7]]);
    expect(listenerCount(name)).toBe(0);
    expect(emitted).toEqual([]);
  });
});
