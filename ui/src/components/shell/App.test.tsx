import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { defaultRecommendedModel } from "../../lib/catalog";
import { modelInfo } from "../../testing/models";
import { currentScreen, finishOnboarding, openMainView, openPage, settledSettings } from "./testPage";

const denied = {
  supported: true,
  overall_access: "denied",
  device_access: "allowed",
  app_access: "denied",
  desktop_app_access: "allowed",
};
const retiredSmall = [{ id: "small", name: "Small", size_mb: 10, replacement_repo: "r" }];
const englishRepository = defaultRecommendedModel(["en"])!.repository;
const failWith = (text: string) => () => {
  throw new Error(text);
};

describe("start screen", () => {
  it.each([
    [
      "onboarding not completed",
      { get_app_settings: { onboarding_completed: false } },
      "onboarding",
    ],
    [
      "onboarding_completed missing",
      { get_app_settings: { selected_model: "small" } },
      "onboarding",
    ],
    [
      "settings refused",
      { get_app_settings: () => Promise.reject("store unreadable") },
      "onboarding",
    ],
    ["retired models fail", { get_retired_models: failWith("lost") }, "onboarding"],
    ["microphone denied", { get_windows_microphone_permission_status: denied }, "permissions"],
    ["selected model retired", { get_retired_models: retiredSmall }, "migration:small"],
    ["another model retired", { get_retired_models: [{ ...retiredSmall[0], id: "old" }] }, "main"],
    ["permission check fails", { get_windows_microphone_permission_status: failWith("x") }, "main"],
  ])("%s", async (_name, answers, want) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge, view } = await openPage(answers);
    await waitFor(() => expect(currentScreen(view.container)).toBe(want));
    await act(async () => {});
    const shown = bridge.callsOf("show_main_window_command").length;
    expect(shown).toBe(want === "permissions" || want.startsWith("migration") ? 1 : 0);
    const inputStarted = bridge.callsOf("initialize_shortcuts").length;
    expect(inputStarted).toBe(want === "main" ? 1 : 0);
  });

  it("draws nothing, not even notices, until the settings have answered", async () => {
    let answer: (value: unknown) => void = () => {};
    const { bridge, view } = await openPage({
      get_app_settings: () => new Promise((resolve) => (answer = resolve)),
    });
    act(() =>
      bridge.fire("notices-changed", {
        notices: [{ code: "RecordingFailed", level: "error", source: "dictation", detail: null }],
        raised: { code: "RecordingFailed", level: "error", source: "dictation", detail: null },
      }),
    );
    await act(async () => {});
    expect(view.container.innerHTML).toBe("");
    await act(async () => answer({ onboarding_completed: false }));
    await waitFor(() => expect(currentScreen(view.container)).toBe("onboarding"));
  });

  it("follows permissions, migration and the replacement picker to the main view", async () => {
    // Denied when the page decides; allowed by the time the permission screen checks.
    let checks = 0;
    const english = modelInfo("english", {
      source: { HuggingFace: { repo_id: englishRepository, revision: "main" } },
      is_downloaded: true,
    });
    const { bridge, view } = await openPage({
      get_windows_microphone_permission_status: () =>
        checks++ === 0 ? denied : { ...denied, overall_access: "allowed" },
      get_retired_models: [...retiredSmall, { ...retiredSmall[0], id: "older" }],
      get_available_models: [english],
      set_active_model: null,
    });
    const press = async (name: string, want: string) => {
      fireEvent.click(await screen.findByRole("button", { name }));
      await waitFor(() => expect(currentScreen(view.container)).toBe(want));
    };
    await waitFor(() => expect(currentScreen(view.container)).toBe("permissions"));
    await press("Continue", "migration:small");
    expect(bridge.callsOf("show_main_window_command")).toHaveLength(2);
    await press("Choose a different model", "replace-model");
    await press("Back", "migration:small");
    await press("Choose a different model", "replace-model");
    expect(bridge.callsOf("delete_retired_model")).toEqual([]);
    await press("Continue", "main");
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "english" }]);
    expect(bridge.callsOf("delete_retired_model")).toEqual([
      { modelId: "small" },
      { modelId: "older" },
    ]);
  });
});

describe("start of input", () => {
  it("starts shortcuts and text input once, however often the main view comes back", async () => {
    const { bridge, view } = await openPage({
      get_app_settings: { onboarding_completed: false, debug_mode: true },
    });
    // The onboarding's own screens start input and list devices too: only the calls made
    // from the press of Done on are counted.
    const counts = () =>
      [
        "initialize_text_input",
        "initialize_shortcuts",
        "get_available_microphones",
        "get_available_output_devices",
      ].map((cmd) => bridge.callsOf(cmd).length);
    await waitFor(() => expect(currentScreen(view.container)).toBe("onboarding"));
    let before = counts();
    await finishOnboarding(view.container, () => (before = counts()));
    expect(counts().map((n, i) => n - before[i])).toEqual([1, 1, 1, 1]);

    fireEvent.click(await screen.findByRole("button", { name: "Debug" }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(currentScreen(view.container)).toBe("onboarding"));
    await finishOnboarding(view.container, () => (before = counts()));
    expect(counts().slice(0, 2)).toEqual(before.slice(0, 2));
  });

  it("logs one warning when both starts fail", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await openMainView({
      initialize_text_input: failWith("no keyboard"),
      initialize_shortcuts: failWith("no hook"),
    });
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("Failed to initialize:", expect.any(Error)),
    );
    await act(async () => {});
    expect(warn.mock.calls.filter((call) => call[0] === "Failed to initialize:")).toHaveLength(1);
  });
});

describe("debug chord", () => {
  it.each([
    ["Ctrl+Shift+D", { ctrlKey: true, shiftKey: true, key: "D" }, true],
    ["Meta+Shift+d", { metaKey: true, shiftKey: true, key: "d" }, true],
    ["Alt+Shift+D", { altKey: true, shiftKey: true, key: "D" }, false],
    ["Shift+D", { shiftKey: true, key: "D" }, false],
    ["Ctrl+D", { ctrlKey: true, key: "d" }, false],
  ])("%s", async (_name, keys, switches) => {
    const { bridge, view } = await openMainView();
    const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(switches);
    expect(bridge.callsOf("change_debug_mode_setting")).toEqual(
      switches ? [{ enabled: true }] : [],
    );
    await waitFor(() =>
      expect(view.container.querySelector('[data-section="debug"]') !== null).toBe(switches),
    );
  });

  it("switches back on the second press, and works during onboarding", async () => {
    const { bridge, view } = await openPage({ get_app_settings: { onboarding_completed: false } });
    await waitFor(() => expect(currentScreen(view.container)).toBe("onboarding"));
    const chord = () => fireEvent.keyDown(document, { ctrlKey: true, shiftKey: true, key: "D" });
    chord();
    await waitFor(() => expect(bridge.callsOf("change_debug_mode_setting")).toHaveLength(1));
    await finishOnboarding(view.container);
    await waitFor(() => expect(view.container.querySelector("[data-main-view]")).not.toBeNull());
    chord();
    chord();
    await waitFor(() => expect(bridge.callsOf("change_debug_mode_setting")).toHaveLength(3));
    const sent = bridge.callsOf("change_debug_mode_setting").slice(1);
    expect(sent[0]).not.toEqual(sent[1]);
  });
});

it("keeps the settings marker off the main view until the settings store has loaded", async () => {
  const waiting: ((value: unknown) => void)[] = [];
  let held = true;
  let calls = 0;
  const { view } = await openPage({
    // The language sync, the theme sync and the decision read at once; the settings store's own
    // read, and any other until the test lets them go, waits.
    get_app_settings: () =>
      ++calls <= 3 || !held ? settledSettings : new Promise((resolve) => waiting.push(resolve)),
  });
  await waitFor(() => expect(currentScreen(view.container)).toBe("main"));
  expect(view.container.querySelector("[data-main-view]")).toBeNull();
  held = false;
  await act(async () => waiting.splice(0).forEach((answer) => answer(settledSettings)));
  await waitFor(() => expect(view.container.querySelector("[data-main-view]")).not.toBeNull());
});

describe("Debug section actions", () => {
  const debugSettings = { ...settledSettings, debug_mode: true };

  it.each([
    [
      "the selected one first",
      [{ ...retiredSmall[0], id: "old" }, ...retiredSmall],
      "migration:small",
    ],
    ["else the first listed", [{ ...retiredSmall[0], id: "old" }], "migration:old"],
    ["none on disk", [], "main"],
  ])("Model migration picks %s", async (_name, retired, want) => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    let listed = false;
    const { view } = await openMainView({
      get_app_settings: debugSettings,
      // The decision sees none, so the main view opens; the Debug run finds these.
      get_retired_models: () => (listed ? retired : ((listed = true), [])),
    });
    fireEvent.click(screen.getByRole("button", { name: "Debug" }));
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await waitFor(() => expect(currentScreen(view.container)).toBe(want));
    if (want === "main") {
      await waitFor(() =>
        expect(info).toHaveBeenCalledWith("Model migration: no old-format models on disk"),
      );
    }
  });

  it("previews an onboarding step over the main view and comes back to the same section", async () => {
    const { view } = await openMainView({ get_app_settings: debugSettings });
    fireEvent.click(screen.getByRole("button", { name: "Debug" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose a screen" }));
    fireEvent.click(screen.getByRole("option", { name: "Welcome" }));
    await waitFor(() => expect(currentScreen(view.container)).toBe("onboarding-preview:welcome"));
    fireEvent.click(screen.getByRole("button", { name: "Exit Preview" }));
    expect(currentScreen(view.container)).toBe("main");
    expect(
      view.container.querySelector('[aria-current="page"]')?.getAttribute("data-section"),
    ).toBe("debug");
  });
});
