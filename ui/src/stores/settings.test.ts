import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../bindings";

type Page = typeof import("./settings") & {
  bridge: typeof import("../testing/bridge");
  notices: typeof import("./notices");
};
let page: Page;

beforeEach(async () => {
  vi.resetModules();
  page = {
    ...(await import("./settings")),
    bridge: await import("../testing/bridge"),
    notices: await import("./notices"),
  };
});

const loaded: AppSettings = {
  audio_feedback: false,
  vad_backend: "silero",
  airpods_mode: false,
  update_checks_enabled: false,
  history_limit: 100,
  recording_retention_period: "never",
  always_on_microphone: false,
  selected_microphone: "USB Mic",
  selected_channel: 1,
  theme: "light",
  bindings: {
    transcribe: {
      id: "transcribe",
      name: "Transcribe",
      description: "",
      default_binding: "ctrl+space",
      current_binding: "ctrl+space",
    },
  },
};

async function loadSettings(settings: AppSettings = loaded) {
  page.bridge.answer("get_app_settings", settings);
  await page.useSettingsStore.getState().refreshSettings();
  page.bridge.calls.length = 0;
}

const store = () => page.useSettingsStore.getState();
const noticeIds = () => page.notices.useNoticesStore.getState().local.map((n) => n.id);

// The write of every setting: key, command, argument key, a value to send.
const writes: [keyof AppSettings, string, string, unknown][] = [
  ["always_on_microphone", "update_microphone_mode", "alwaysOn", true],
  ["audio_feedback", "change_audio_feedback_setting", "enabled", true],
  ["audio_feedback_volume", "change_audio_feedback_volume_setting", "volume", 0.5],
  ["sound_theme", "change_sound_theme_setting", "theme", "pop"],
  ["start_hidden", "change_start_hidden_setting", "enabled", true],
  ["autostart_enabled", "change_autostart_setting", "enabled", true],
  ["spoken_languages", "change_spoken_languages_setting", "languages", ["en", "de"]],
  ["update_checks_enabled", "change_update_checks_setting", "enabled", true],
  ["show_whats_new_on_update", "change_show_whats_new_on_update_setting", "enabled", true],
  ["whats_new_last_seen_version", "change_whats_new_last_seen_version_setting", "version", "4.1.1"],
  ["shortcut_activation", "change_shortcut_activation_setting", "activation", "toggle"],
  ["hold_threshold_ms", "change_hold_threshold_ms_setting", "ms", 250],
  ["selected_microphone", "set_selected_microphone", "deviceName", "USB Mic"],
  ["selected_channel", "set_selected_channel", "channel", 2],
  ["clamshell_microphone", "set_clamshell_microphone", "deviceName", "Built-in"],
  ["selected_output_device", "set_selected_output_device", "deviceName", "Speakers"],
  ["recording_retention_period", "update_recording_retention_period", "period", "weeks2"],
  ["translate_to_english", "change_translate_to_english_setting", "enabled", true],
  ["selected_language", "change_selected_language_setting", "language", "fr"],
  ["overlay_position", "change_overlay_position_setting", "position", "top"],
  ["debug_mode", "change_debug_mode_setting", "enabled", true],
  ["custom_words", "update_custom_words", "words", ["Noru"]],
  ["word_correction_threshold", "change_word_correction_threshold_setting", "threshold", 0.3],
  ["paste_delay_ms", "change_paste_delay_ms_setting", "ms", 60],
  ["paste_delay_after_ms", "change_paste_delay_after_ms_setting", "ms", 80],
  ["reliable_paste", "change_reliable_paste_setting", "enabled", true],
  ["paste_method", "change_paste_method_setting", "method", "direct"],
  ["typing_tool", "change_typing_tool_setting", "tool", "auto"],
  ["external_script_path", "change_external_script_path_setting", "path", "C:\\paste.cmd"],
  ["clipboard_handling", "change_clipboard_handling_setting", "handling", "copy_to_clipboard"],
  ["auto_submit", "change_auto_submit_setting", "enabled", true],
  ["auto_submit_key", "change_auto_submit_key_setting", "key", "ctrl_enter"],
  ["history_limit", "update_history_limit", "limit", 200],
  ["post_process_enabled", "change_post_process_enabled_setting", "enabled", true],
  ["post_process_selected_prompt_id", "set_post_process_selected_prompt", "id", "p1"],
  ["mute_while_recording", "change_mute_while_recording_setting", "enabled", true],
  ["append_trailing_space", "change_append_trailing_space_setting", "enabled", true],
  ["log_level", "set_log_level", "level", "debug"],
  ["app_language", "change_app_language_setting", "language", "de"],
  ["theme", "change_theme_setting", "theme", "dark"],
  ["experimental_enabled", "change_experimental_enabled_setting", "enabled", true],
  ["lazy_stream_close", "change_lazy_stream_close_setting", "enabled", true],
  ["airpods_mode", "change_airpods_mode_setting", "enabled", true],
  ["overlay_style", "change_overlay_style_setting", "style", "minimal"],
  ["vad_enabled", "change_vad_enabled_setting", "enabled", true],
  ["long_form_chunking", "change_long_form_chunking_setting", "enabled", true],
  ["vad_backend", "change_vad_backend_setting", "backend", "earshot"],
  ["filler_word_removal_enabled", "change_filler_word_removal_enabled_setting", "enabled", true],
  ["chinese_script", "change_chinese_script_setting", "script", "traditional_tw"],
  ["show_tray_icon", "change_show_tray_icon_setting", "enabled", false],
  ["transcribe_accelerator", "change_transcribe_accelerator_setting", "accelerator", "cpu"],
  ["transcribe_gpu_device", "change_transcribe_gpu_device", "device", "gpu0"],
  ["extra_recording_buffer_ms", "change_extra_recording_buffer_setting", "ms", 300],
  ["language_detection", "change_language_detection_setting", "mode", "always"],
  ["language_detection_window_secs", "change_language_detection_window_setting", "secs", 5],
];

describe("updateSetting", () => {
  test("covers every writable setting", () => {
    expect(new Set(writes.map(([key]) => key)).size).toBe(55);
  });

  test.each(writes)("%s is written by %s {%s}", async (key, command, argKey, value) => {
    page.bridge.answer(command, null);
    await loadSettings();
    await store().updateSetting(key, value as never);
    expect(page.bridge.calls).toEqual([{ cmd: command, args: { [argKey]: value } }]);
    expect(store().settings?.[key]).toEqual(value);
    expect(store().isUpdating).toEqual({});
  });

  test.each([
    ["selected_microphone", "Default", "set_selected_microphone", { deviceName: "default" }],
    ["selected_microphone", null, "set_selected_microphone", { deviceName: "default" }],
    ["selected_output_device", "Default", "set_selected_output_device", { deviceName: "default" }],
    ["selected_output_device", null, "set_selected_output_device", { deviceName: "default" }],
    ["clamshell_microphone", "Default", "set_clamshell_microphone", { deviceName: "default" }],
    ["selected_channel", undefined, "set_selected_channel", { channel: null }],
  ] as const)("%s %o is sent as %s %o and shown as chosen", async (key, value, command, args) => {
    page.bridge.answer(command, null);
    await loadSettings();
    await store().updateSetting(key, value as never);
    expect(page.bridge.callsOf(command)).toEqual([args]);
    expect(store().settings?.[key]).toBe(value);
  });

  // How a refusal reaches the page: an "error" answer, or a failure of the page itself.
  const refusals = {
    error: (command: string) => page.bridge.refuse(command, "Refused by the core"),
    thrown: (command: string) => page.bridge.answer(command, () => Promise.reject(new Error("lost"))),
  };

  test.each([
    // key, refused value, command, how, a page notice, settings read again
    ["audio_feedback", true, "change_audio_feedback_setting", "error", false, false],
    ["update_checks_enabled", true, "change_update_checks_setting", "error", false, false],
    ["selected_channel", 4, "set_selected_channel", "error", false, false],
    ["theme", "dark", "change_theme_setting", "thrown", false, false],
    ["vad_backend", "earshot", "change_vad_backend_setting", "error", true, false],
    ["airpods_mode", true, "change_airpods_mode_setting", "error", true, false],
    ["airpods_mode", true, "change_airpods_mode_setting", "thrown", false, false],
    ["always_on_microphone", true, "update_microphone_mode", "error", false, true],
    ["selected_microphone", "USB 2", "set_selected_microphone", "thrown", false, true],
    ["history_limit", 5, "update_history_limit", "error", false, true],
    ["recording_retention_period", "days3", "update_recording_retention_period", "error", false, true],
  ] as const)(
    "a refused %s (%o) comes back to its old value",
    async (key, value, command, how, noticed, reread) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      await loadSettings();
      // What the core holds after both writes: the refused key unchanged.
      page.bridge.answer("get_app_settings", { ...loaded, debug_mode: true });
      refusals[how](command);
      page.bridge.answer("change_debug_mode_setting", null);
      const write = store().updateSetting(key, value as never);
      expect(store().settings?.[key]).toBe(value);
      expect(store().isUpdating[key]).toBe(true);
      // Another key written meanwhile keeps its new value.
      await store().updateSetting("debug_mode", true);
      await write;

      expect(store().settings).toMatchObject({ [key]: loaded[key], debug_mode: true });
      expect(store().isUpdating).toEqual({});
      expect(error).toHaveBeenCalledWith(`Failed to update setting ${key}:`, expect.anything());
      expect(noticeIds()).toEqual(noticed ? ["Refused by the core|"] : []);
      expect(page.bridge.callsOf("get_app_settings")).toHaveLength(reread ? 1 : 0);
    },
  );

  test("a setting without a command only changes the snapshot", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await loadSettings();
    await store().updateSetting("model_unload_timeout", "never");
    await store().updateSetting("selected_model", "tiny");
    expect(page.bridge.calls).toEqual([]);
    expect(store().settings).toMatchObject({ model_unload_timeout: "never", selected_model: "tiny" });
    expect(warn.mock.calls).toEqual([["No handler for setting: model_unload_timeout"]]);
  });

  test("before the settings have loaded a write sends its command and leaves the snapshot empty", async () => {
    page.bridge.answer("change_audio_feedback_setting", null);
    await store().updateSetting("audio_feedback", true);
    expect(page.bridge.callsOf("change_audio_feedback_setting")).toEqual([{ enabled: true }]);
    expect(store().settings).toBeNull();
  });

  test("a refusal of a write made before the settings loaded keeps the record read meanwhile", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let refuse!: (error: string) => void;
    page.bridge.answer("change_theme_setting", () => new Promise((_, reject) => (refuse = reject)));
    const write = store().updateSetting("theme", "dark");
    await loadSettings();
    refuse("no");
    await write;
    expect(store().settings?.theme).toBe("light");
  });

  test("resetSetting writes the default, and nothing before the defaults are loaded", async () => {
    page.bridge.answer("change_history_limit", null);
    page.bridge.answer("update_history_limit", null);
    await loadSettings();
    await store().resetSetting("history_limit");
    expect(page.bridge.calls).toEqual([]);

    page.bridge.answer("get_default_settings", { history_limit: 5 });
    await store().loadDefaultSettings();
    await store().resetSetting("history_limit");
    expect(page.bridge.callsOf("update_history_limit")).toEqual([{ limit: 5 }]);
  });
});

describe("reading", () => {
  test("refreshSettings fills the four values a record may lack", async () => {
    await loadSettings({ theme: "dark", selected_microphone: null });
    expect(store()).toMatchObject({
      isLoading: false,
      settings: {
        theme: "dark",
        always_on_microphone: false,
        selected_microphone: "Default",
        clamshell_microphone: "Default",
        selected_output_device: "Default",
      },
    });
  });

  test("a refused read ends loading and keeps the snapshot", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await loadSettings();
    page.bridge.refuse("get_app_settings", "store locked");
    await store().refreshSettings();
    expect(store().settings?.history_limit).toBe(100);
    expect(error).toHaveBeenCalledWith("Failed to load settings:", "store locked");
  });

  test.each([
    ["microphones", "get_available_microphones", "refreshAudioDevices", "audioDevices"],
    ["output devices", "get_available_output_devices", "refreshOutputDevices", "outputDevices"],
  ] as const)("the %s begin with one default entry", async (_, command, refresh, list) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const device = (name: string, index: string) => ({ index, name, is_default: false });
    page.bridge.answer(command, [device("default", "0"), device("Headset", "1"), device("Default", "2")]);
    await store()[refresh]();
    const defaultEntry = { index: "default", name: "Default", is_default: true };
    expect(store()[list]).toEqual([defaultEntry, device("Headset", "1")]);

    page.bridge.refuse(command, "no audio host");
    await store()[refresh]();
    expect(store()[list]).toEqual([defaultEntry]);
  });

  test("initialize reads once and follows the settings and model events", async () => {
    page.bridge.answerAll({
      get_app_settings: loaded,
      get_default_settings: loaded,
      check_custom_sounds: { start: true, stop: false },
      is_update_checks_locked: true,
      get_available_microphones: [],
    });
    await Promise.all([store().initialize(), store().initialize()]);
    expect(store()).toMatchObject({ customSounds: { start: true, stop: false }, updateChecksLocked: true });
    expect(page.bridge.callsOf("get_app_settings")).toHaveLength(1);
    expect(page.bridge.callsOf("get_available_microphones")).toHaveLength(0);

    page.bridge.fire("settings-changed", { setting: "theme" });
    page.bridge.fire("model-state-changed", { event_type: "loading_completed" });
    page.bridge.fire("settings-changed", { setting: "selected_microphone" });
    expect(page.bridge.callsOf("get_app_settings")).toHaveLength(4);
    expect(page.bridge.callsOf("get_available_microphones")).toHaveLength(1);
  });

  test("a failed lock query counts as unlocked", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.refuse("is_update_checks_locked", "no policy");
    await store().loadUpdateChecksLocked();
    expect(store().updateChecksLocked).toBe(false);
  });
});

describe("bindings", () => {
  test.each([
    ["an error answer", { error: "Shortcut taken" }, "Shortcut taken"],
    ["an unsuccessful answer", { ok: { success: false, binding: null, error: "Bad key" } }, "Bad key"],
    ["an unsuccessful answer without text", { ok: { success: false, binding: null, error: "" } }, "Failed to update binding"],
  ])("%s puts the old shortcut back and throws", async (_, reply, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadSettings();
    if ("error" in reply) page.bridge.refuse("change_binding", reply.error);
    else page.bridge.answer("change_binding", reply.ok);
    const change = store().updateBinding("transcribe", "alt+space");
    expect(store().settings?.bindings?.transcribe?.current_binding).toBe("alt+space");
    expect(store().isUpdating.binding_transcribe).toBe(true);
    await expect(change).rejects.toThrow(text);
    expect(store().settings?.bindings?.transcribe?.current_binding).toBe("ctrl+space");
    expect(store().isUpdating).toEqual({});
  });

  test("resetBinding reads the settings again", async () => {
    await loadSettings();
    page.bridge.answer("reset_binding", { success: true, binding: null, error: null });
    await store().resetBinding("transcribe");
    expect(page.bridge.calls.map((call) => call.cmd)).toEqual(["reset_binding", "get_app_settings"]);
  });
});

describe("post-processing", () => {
  test("a new base URL clears the chosen model and the fetched list", async () => {
    await loadSettings();
    store().setPostProcessModelOptions("custom", ["llama"]);
    page.bridge.answerAll({
      change_post_process_base_url_setting: null,
      change_post_process_model_setting: null,
    });
    await store().updatePostProcessBaseUrl("custom", "http://localhost:8080");
    expect(page.bridge.calls).toEqual([
      { cmd: "change_post_process_base_url_setting", args: { providerId: "custom", baseUrl: "http://localhost:8080" } },
      { cmd: "change_post_process_model_setting", args: { providerId: "custom", model: "" } },
      { cmd: "get_app_settings", args: {} },
    ]);
    expect(store().postProcessModelOptions.custom).toEqual([]);
  });

  test("a refused base URL stops before the model is touched", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.refuse("change_post_process_base_url_setting", "bad URL");
    await store().updatePostProcessBaseUrl("custom", "ftp://x");
    expect(page.bridge.calls.map((call) => call.cmd)).toEqual(["change_post_process_base_url_setting"]);
    expect(error).toHaveBeenCalledWith("Failed to persist base URL:", "bad URL");
  });

  test("fetched models are kept per provider; a failure gives none", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.answer("fetch_post_process_models", ["a", "b"]);
    await expect(store().fetchPostProcessModels("openai")).resolves.toEqual(["a", "b"]);
    page.bridge.refuse("fetch_post_process_models", "401");
    await expect(store().fetchPostProcessModels("groq")).resolves.toEqual([]);
    expect(store().postProcessModelOptions).toEqual({ openai: ["a", "b"] });
  });
});

test("useSettings starts loading and answers the update flags", async () => {
  page.bridge.answerAll({
    get_app_settings: loaded,
    get_default_settings: loaded,
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    change_audio_feedback_setting: () => new Promise(() => {}),
  });
  const { result } = renderHook(() => page.useSettings());
  expect(result.current.isLoading).toBe(true);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(result.current).toMatchObject({ isLoading: false, audioFeedbackEnabled: false });
  act(() => void result.current.updateSetting("audio_feedback", true));
  expect(result.current.isUpdating("audio_feedback")).toBe(true);
  expect(result.current.isUpdating("theme")).toBe(false);
  expect(result.current.audioFeedbackEnabled).toBe(true);
});
