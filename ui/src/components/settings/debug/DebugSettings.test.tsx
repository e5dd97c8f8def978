import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../../../bindings";
import "../../../i18n";
import { useSettingsStore } from "../../../stores/settings";
import { answerAll, calls, callsOf, shell } from "../../../testing/bridge";
import { DebugSettings } from "./DebugSettings";

const debug = { onPreviewStep: vi.fn(), onRunOnboarding: vi.fn(), onRunMigration: vi.fn() };

function show(settings: AppSettings = {}, state: Partial<ReturnType<typeof useSettingsStore.getState>> = {}) {
  useSettingsStore.setState({
    settings,
    defaultSettings: null,
    isLoading: false,
    isUpdating: {},
    updateChecksLocked: false,
    customSounds: { start: false, stop: false },
    ...state,
  });
  return render(<DebugSettings debug={debug} />);
}

const row = (title: string) => screen.getByText(title).closest(".noru-row") as HTMLElement;
const optionsOf = (title: string) => {
  fireEvent.click(within(row(title)).getByRole("button", { expanded: false }));
  return screen.getAllByRole("option").map((o) => o.textContent);
};
const description = (title: string) => {
  fireEvent.pointerDown(within(row(title)).getByRole("button", { name: "More information" }));
  return screen.getByRole("tooltip").textContent;
};
const writes = () => calls.filter((c) => c.cmd !== "check_custom_sounds");

beforeEach(() => {
  vi.clearAllMocks();
  answerAll({
    check_custom_sounds: { start: false, stop: false },
    set_log_level: null,
    change_update_checks_setting: null,
    change_sound_theme_setting: null,
    change_word_correction_threshold_setting: null,
    change_paste_delay_ms_setting: null,
    change_paste_delay_after_ms_setting: null,
    change_hold_threshold_ms_setting: null,
    change_extra_recording_buffer_setting: null,
    change_language_detection_window_setting: null,
  });
});

describe("Check for Updates", () => {
  const toggle = () => within(row("Check for Updates")).getByRole("switch") as HTMLButtonElement;

  test("locked: shows off, cannot be switched on, and says why", () => {
    show({ update_checks_enabled: true }, { updateChecksLocked: true });
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(toggle().disabled).toBe(true);
    fireEvent.click(toggle());
    expect(callsOf("change_update_checks_setting")).toEqual([]);
    expect(description("Check for Updates")).toBe("Disabled by system configuration (NORU_DISABLE_UPDATER)");
  });

  test.each([
    ["not yet known: the setting, unusable", null, true, "Automatically check for new versions of Noru"],
    ["unlocked: the setting, usable", false, false, "Automatically check for new versions of Noru"],
  ])("%s", (_name, locked, disabled, text) => {
    show({ update_checks_enabled: false }, { updateChecksLocked: locked });
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(toggle().disabled).toBe(disabled);
    expect(description("Check for Updates")).toBe(text);
  });
});

test.each([
  ["windows", true],
  ["macos", true],
  ["linux", false],
])("Reliable Paste on %s: shown %s", (platform, isShown) => {
  shell.platform = platform;
  show();
  expect(screen.queryByText("Reliable Paste (Beta)") !== null).toBe(isShown);
});

test("choosing the log level already set sends nothing; another one sends its name", async () => {
  show({ log_level: "info" });
  const choose = (name: string) => {
    fireEvent.click(within(row("Log Level")).getByRole("button", { expanded: false }));
    fireEvent.click(screen.getByRole("option", { name }));
  };
  expect(optionsOf("Log Level")).toEqual(["Error", "Warn", "Info", "Debug", "Trace"]);
  fireEvent.click(screen.getByRole("option", { name: "Info" }));
  choose("Trace");
  await waitFor(() => expect(writes()).toEqual([{ cmd: "set_log_level", args: { level: "trace" } }]));
});

describe("Sound Theme", () => {
  test.each([
    ["both custom sounds", { start: true, stop: true }, ["Marimba", "Pop", "Custom"]],
    ["only the start sound", { start: true, stop: false }, ["Marimba", "Pop"]],
  ])("with %s", async (_name, sounds, want) => {
    answerAll({ check_custom_sounds: sounds });
    show({ sound_theme: "custom" });
    await waitFor(() => expect(useSettingsStore.getState().customSounds).toEqual(sounds));
    expect(optionsOf("Sound Theme")).toEqual(want);
    // The list is asked again each time it opens.
    expect(callsOf("check_custom_sounds")).toHaveLength(2);
  });

  test("the preview plays the stop sound only after the start sound returned", async () => {
    let finishStart: (value: null) => void = () => {};
    answerAll({
      play_test_sound: ({ soundType }: Record<string, unknown>) =>
        soundType === "start" ? new Promise((resolve) => (finishStart = resolve)) : null,
    });
    show();
    fireEvent.click(screen.getByRole("button", { name: "Preview sound theme (plays start then stop)" }));
    await act(async () => {});
    expect(callsOf("play_test_sound")).toEqual([{ soundType: "start" }]);
    await act(async () => finishStart(null));
    expect(callsOf("play_test_sound")).toEqual([{ soundType: "start" }, { soundType: "stop" }]);
  });
});

const defaults: AppSettings = {
  word_correction_threshold: 0.5,
  paste_delay_ms: 70,
  paste_delay_after_ms: 80,
  hold_threshold_ms: 200,
  extra_recording_buffer_ms: 100,
  language_detection_window_secs: 9,
};

test.each([
  ["Word Correction Threshold", "0.18", "0.42", "change_word_correction_threshold_setting", "threshold", 0.42, 0.5],
  ["Paste Delay (Before)", "60ms", "120", "change_paste_delay_ms_setting", "ms", 120, 70],
  ["Paste Delay (After)", "60ms", "130", "change_paste_delay_after_ms_setting", "ms", 130, 80],
  ["Hold Threshold", "300ms", "450", "change_hold_threshold_ms_setting", "ms", 450, 200],
  ["Extra Recording Buffer", "0ms", "250", "change_extra_recording_buffer_setting", "ms", 250, 100],
  ["Language Detection Audio", "5s", "12", "change_language_detection_window_setting", "secs", 12, 9],
])("%s: shows %s when missing, writes each movement, resets to the default", async (title, assumed, moved, cmd, key, sent, reset) => {
  show({}, { defaultSettings: defaults });
  expect(within(row(title)).getByText(assumed)).toBeTruthy();
  fireEvent.change(within(row(title)).getByRole("slider"), { target: { value: moved } });
  await waitFor(() => expect(callsOf(cmd)).toEqual([{ [key]: sent }]));
  fireEvent.click(within(row(title)).getByRole("button", { name: `Reset ${title} to default` }));
  await waitFor(() => expect(callsOf(cmd)).toEqual([{ [key]: sent }, { [key]: reset }]));
});

test("the onboarding entries reach the root", () => {
  show();
  fireEvent.click(within(row("Preview Onboarding")).getByRole("button", { name: "Choose a screen" }));
  expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
    "Welcome", "Permissions", "Model", "Demo", "Try it", "All set",
  ]);
  fireEvent.click(screen.getByRole("option", { name: "Try it" }));
  expect(debug.onPreviewStep).toHaveBeenCalledWith("try");
  // The choice is not kept: the list keeps asking for a screen.
  expect(within(row("Preview Onboarding")).getByRole("button", { name: "Choose a screen" })).toBeTruthy();
  fireEvent.click(within(row("Run Onboarding")).getByRole("button", { name: "Start" }));
  fireEvent.click(within(row("Model Migration")).getByRole("button", { name: "Open" }));
  expect([debug.onRunOnboarding, debug.onRunMigration].map((f) => f.mock.calls.length)).toEqual([1, 1]);
});
