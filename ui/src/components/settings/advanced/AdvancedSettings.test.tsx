import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, test } from "vitest";
import type { AppSettings } from "../../../bindings";
import "../../../i18n";
import { useModelStore } from "../../../stores/models";
import { useNoticesStore } from "../../../stores/notices";
import { useSettingsStore } from "../../../stores/settings";
import { answer, answerAll, calls, callsOf, refuse } from "../../../testing/bridge";
import { AdvancedSettings } from "./AdvancedSettings";

const base: AppSettings = {
  experimental_enabled: true,
  history_limit: 100,
  auto_submit: false,
  auto_submit_key: "enter",
  custom_words: ["Noru"],
  transcribe_accelerator: "auto",
  transcribe_gpu_device: null,
  keyboard_implementation: "tauri",
  language_detection: "when_needed",
};

function show(settings: AppSettings = {}) {
  useSettingsStore.setState({ settings: { ...base, ...settings }, isLoading: false, isUpdating: {} });
  render(<AdvancedSettings />);
}

const setStored = (settings: AppSettings) =>
  act(() => useSettingsStore.setState((s) => ({ settings: { ...s.settings, ...settings } })));

const row = (title: string) => screen.getByText(title).closest(".noru-row") as HTMLElement;
const dropdownOf = (title: string) => within(row(title)).getByRole("button", { expanded: false });
const toasts = () => useNoticesStore.getState().local.map(({ title, level }) => ({ title, level }));

async function choose(title: string, option: string) {
  const user = userEvent.setup();
  await user.click(dropdownOf(title));
  await user.click(screen.getByRole("option", { name: option }));
}

// Only the section's own commands count: the store's writes and the page's calls.
const sent = () => calls.filter((c) => !["get_available_accelerators", "is_language_detector_downloaded"].includes(c.cmd));

beforeEach(() => {
  useNoticesStore.setState({ local: [], toasts: [] });
  useModelStore.setState({ downloadProgress: {} });
  answerAll({
    get_available_accelerators: {
      transcribe: ["auto", "gpu", "cpu"],
      gpu_devices: [{ id: "1", name: "Radeon", total_vram_mb: 8192 }],
    },
    is_language_detector_downloaded: true,
    change_auto_submit_setting: null,
    change_auto_submit_key_setting: null,
    update_history_limit: null,
    change_external_script_path_setting: null,
    change_transcribe_gpu_device: null,
    change_transcribe_accelerator_setting: null,
    update_custom_words: null,
  });
});

describe("Auto Submit", () => {
  test.each([
    ["Enter while off", { auto_submit: false, auto_submit_key: "ctrl_enter" }, "Enter", [
      { cmd: "change_auto_submit_key_setting", args: { key: "enter" } },
      { cmd: "change_auto_submit_setting", args: { enabled: true } },
    ]],
    ["Off keeps the key", { auto_submit: true, auto_submit_key: "ctrl_enter" }, "Off", [
      { cmd: "change_auto_submit_setting", args: { enabled: false } },
    ]],
    ["another key while on", { auto_submit: true, auto_submit_key: "enter" }, "Super+Enter", [
      { cmd: "change_auto_submit_key_setting", args: { key: "cmd_enter" } },
    ]],
  ] as const)("%s", async (_name, stored, option, writes) => {
    show(stored);
    await choose("Auto Submit", option);
    await waitFor(() => expect(sent()).toEqual(writes));
  });

  test("shows Off while auto_submit is off, whatever the key", () => {
    show({ auto_submit: false, auto_submit_key: "ctrl_enter" });
    expect(dropdownOf("Auto Submit").textContent).toContain("Off");
  });
});

describe("Unload Model", () => {
  test.each([
    [true, true],
    [false, false],
  ])("debug mode %s lists the 15 seconds choice: %s", async (debug, listed) => {
    show({ debug_mode: debug, model_unload_timeout: "never" });
    await userEvent.setup().click(dropdownOf("Unload Model"));
    expect(screen.queryByRole("option", { name: "After 15 seconds (Debug)" }) !== null).toBe(listed);
  });

  test("a stored 15 seconds outside debug mode shows the placeholder", () => {
    show({ debug_mode: false, model_unload_timeout: "sec15" });
    expect(dropdownOf("Unload Model").textContent).toContain("Select an option...");
  });

  test.each([
    ["accepted", null, "min5"],
    ["refused", new Error("busy"), "never"],
  ])("a timeout the core %s", async (_name, failure, stored) => {
    if (failure) refuse("set_model_unload_timeout", failure);
    else answer("set_model_unload_timeout", null);
    show({ model_unload_timeout: "never" });
    await choose("Unload Model", "After 5 minutes");
    await waitFor(() => expect(callsOf("set_model_unload_timeout")).toEqual([{ timeout: "min5" }]));
    await waitFor(() => expect(useSettingsStore.getState().settings?.model_unload_timeout).toBe(stored));
  });
});

describe("fields that commit on blur or Enter", () => {
  test("typing 200 over 100 sends one write, of 200, on blur", async () => {
    show({ history_limit: 100 });
    const user = userEvent.setup();
    const field = screen.getByRole("spinbutton", { name: "History Limit" });
    await user.clear(field);
    await user.type(field, "200");
    expect(callsOf("update_history_limit")).toEqual([]);
    await user.tab();
    expect(callsOf("update_history_limit")).toEqual([{ limit: 200 }]);
  });

  test.each([
    ["Enter", "0{Enter}", [{ limit: 0 }], "0"],
    ["a negative number", "-5{Tab}", [], "100"],
    ["a fraction", "2.5{Tab}", [], "100"],
    ["nothing", "{Tab}", [], "100"],
  ])("history limit after %s", async (_name, keys, writes, shown) => {
    show({ history_limit: 100 });
    const user = userEvent.setup();
    const field = screen.getByRole("spinbutton", { name: "History Limit" });
    await user.clear(field);
    await user.type(field, keys);
    expect(callsOf("update_history_limit")).toEqual(writes);
    expect((field as HTMLInputElement).value).toBe(shown);
  });

  test("a limit of 0 offers to keep the latest 0", async () => {
    show({ history_limit: 100 });
    const user = userEvent.setup();
    await user.clear(screen.getByRole("spinbutton", { name: "History Limit" }));
    await user.type(screen.getByRole("spinbutton", { name: "History Limit" }), "0{Enter}");
    await user.click(dropdownOf("Auto-Delete Recordings"));
    screen.getByRole("option", { name: "Keep latest 0" });
  });

  test("the script path reaches the store whole, and follows the stored value", async () => {
    show({ paste_method: "external_script", external_script_path: "" });
    const user = userEvent.setup();
    const field = screen.getByRole("textbox", { name: "/path/to/your/script.sh" });
    await user.type(field, "/usr/local/bin/paste.sh");
    expect(callsOf("change_external_script_path_setting")).toEqual([]);
    await user.tab();
    expect(callsOf("change_external_script_path_setting")).toEqual([{ path: "/usr/local/bin/paste.sh" }]);
    setStored({ external_script_path: "/opt/other.sh" });
    expect((field as HTMLInputElement).value).toBe("/opt/other.sh");
  });
});

describe("Keyboard Implementation", () => {
  test.each([
    ["bindings reset", { success: true, reset_bindings: ["transcribe"] }, [
      { title: "Keyboard shortcuts were incompatible and reset to defaults", level: "warning" },
    ], 1],
    ["nothing reset", { success: true, reset_bindings: [] }, [], 1],
  ])("a change with %s reloads the settings", async (_name, result, shown, reloads) => {
    answer("change_keyboard_implementation_setting", result);
    answer("get_app_settings", { ...base, keyboard_implementation: "zalto_keys" });
    show();
    await choose("Keyboard Implementation", "Noru Keys");
    await waitFor(() => expect(callsOf("get_app_settings")).toHaveLength(reloads));
    expect(callsOf("change_keyboard_implementation_setting")).toEqual([{ implementation: "zalto_keys" }]);
    expect(toasts()).toEqual(shown);
    expect(dropdownOf("Keyboard Implementation").textContent).toContain("Noru Keys");
  });

  test("a refusal shows its text and changes nothing else", async () => {
    refuse("change_keyboard_implementation_setting", "Failed to start the key hook");
    show();
    await choose("Keyboard Implementation", "Noru Keys");
    await waitFor(() => expect(toasts()).toEqual([{ title: "Failed to start the key hook", level: "error" }]));
    expect(callsOf("get_app_settings")).toEqual([]);
  });
});

test("choosing a GPU writes the device, then the accelerator", async () => {
  show({ transcribe_accelerator: "gpu", transcribe_gpu_device: null });
  await waitFor(() => expect(dropdownOf("Hardware Acceleration").textContent).toContain("Auto"));
  await choose("Hardware Acceleration", "Radeon (8.0 GB)");
  await waitFor(() =>
    expect(sent()).toEqual([
      { cmd: "change_transcribe_gpu_device", args: { device: "1" } },
      { cmd: "change_transcribe_accelerator_setting", args: { accelerator: "gpu" } },
    ]),
  );
});

describe("Custom Words", () => {
  test("a listed word shows the duplicate toast and writes nothing", async () => {
    show({ custom_words: ["Noru"] });
    await userEvent.setup().type(screen.getByRole("textbox", { name: "Add a word" }), " Noru {Enter}");
    expect(toasts()).toEqual([{ title: '"Noru" already exists', level: "warning" }]);
    expect(callsOf("update_custom_words")).toEqual([]);
  });

  test("a new word is appended cleaned, and a word's button removes it", async () => {
    show({ custom_words: ["Noru"] });
    const user = userEvent.setup();
    const field = screen.getByRole("textbox", { name: "Add a word" });
    await user.type(field, "  New   York ");
    await user.click(screen.getByRole("button", { name: "Add" }));
    expect(callsOf("update_custom_words")).toEqual([{ words: ["Noru", "New York"] }]);
    expect((field as HTMLInputElement).value).toBe("");
    await waitFor(() => expect((screen.getByRole("button", { name: "Remove New York" }) as HTMLButtonElement).disabled).toBe(false));
    await user.click(screen.getByRole("button", { name: "Remove Noru" }));
    expect(callsOf("update_custom_words")[1]).toEqual({ words: ["New York"] });
  });
});

test("the overlay position row follows the overlay style", () => {
  show({ overlay_style: "none", overlay_position: "top" });
  expect(screen.queryByText("Overlay Position")).toBeNull();
  setStored({ overlay_style: "minimal" });
  expect(dropdownOf("Overlay Position").textContent).toContain("Top");
});

test("the Experimental group shows only while experimental features are on", () => {
  show({ experimental_enabled: false });
  expect(screen.queryByText("Experimental")).toBeNull();
  setStored({ experimental_enabled: true });
  screen.getByText("Hardware Acceleration");
});

describe("Limit Auto to My Languages", () => {
  const detectorSwitch = () => screen.getByRole("switch", { name: "Limit Auto to My Languages" });

  test("turning it on with the detector missing writes the mode, then fetches the detector", async () => {
    answerAll({
      is_language_detector_downloaded: false,
      change_language_detection_setting: null,
      download_language_detector: null,
    });
    show({ language_detection: "when_needed" });
    await waitFor(() => screen.getByText("43.2 MB"));
    expect(detectorSwitch().getAttribute("aria-checked")).toBe("false");
    await userEvent.setup().click(detectorSwitch());
    await waitFor(() => expect(callsOf("download_language_detector")).toHaveLength(1));
    expect(sent().map((c) => c.cmd)).toEqual(["change_language_detection_setting", "download_language_detector"]);
    expect(callsOf("change_language_detection_setting")).toEqual([{ mode: "always" }]);
  });

  test("turning it off while the detector downloads cancels the download first", async () => {
    answerAll({
      is_language_detector_downloaded: false,
      change_language_detection_setting: null,
      cancel_download: null,
      get_available_models: [],
    });
    useModelStore.setState({
      downloadProgress: { "language-detector": { model_id: "language-detector", downloaded: 1, total: 4, percentage: 25.4 } },
    });
    show({ language_detection: "always" });
    await waitFor(() => screen.getByText("25%"));
    expect(detectorSwitch().getAttribute("aria-checked")).toBe("true");
    await userEvent.setup().click(detectorSwitch());
    await waitFor(() => expect(callsOf("change_language_detection_setting")).toEqual([{ mode: "when_needed" }]));
    expect(sent().map((c) => c.cmd).slice(0, 1)).toEqual(["cancel_download"]);
    expect(callsOf("cancel_download")).toEqual([{ modelId: "language-detector" }]);
  });
});
