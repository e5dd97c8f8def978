import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../../bindings";

type Page = typeof import("./index") & {
  bridge: typeof import("../../testing/bridge");
  notices: typeof import("../../stores/notices");
  settings: typeof import("../../stores/settings");
};
let page: Page;

const binding = (id: string, current: string) => ({
  id,
  name: `${id} name`,
  description: `${id} description`,
  default_binding: "ctrl+space",
  current_binding: current,
});

const settingsWith = (implementation: string, extra: Partial<AppSettings> = {}): AppSettings => ({
  keyboard_implementation: implementation as AppSettings["keyboard_implementation"],
  bindings: { transcribe: binding("transcribe", "alt+f9"), cancel: binding("cancel", "esc") },
  ...extra,
});

const okBinding = (args: Record<string, unknown>) => ({
  success: true,
  binding: binding(String(args.id), String(args.binding)),
  error: null,
});

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.resetModules();
  page = {
    ...(await import("./index")),
    bridge: await import("../../testing/bridge"),
    notices: await import("../../stores/notices"),
    settings: await import("../../stores/settings"),
  };
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function openRow(implementation = "tauri", settings: AppSettings = settingsWith(implementation)) {
  page.bridge.answerAll({
    get_app_settings: settings,
    get_default_settings: settings,
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    suspend_all_bindings: null,
    resume_all_bindings: null,
    start_zalto_keys_recording: null,
    stop_zalto_keys_recording: null,
    change_binding: okBinding,
    reset_binding: okBinding,
  });
  const view = render(<page.ShortcutRow bindingId="transcribe" />);
  const box = await screen.findByTestId("shortcut-transcribe");
  page.bridge.calls.length = 0;
  return { view, box };
}

const commandsSent = () =>
  page.bridge.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("get_"));

async function startRecording(box: HTMLElement) {
  fireEvent.click(box);
  await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("true"));
}

type Step = ["down" | "up", string];
const press = ([type, code]: Step) =>
  act(() => {
    (type === "down" ? fireEvent.keyDown : fireEvent.keyUp)(window, { code, key: code });
  });

const hookEvent = (hotkey: string, down: boolean, key: string | null, modifiers: string[]) =>
  act(() =>
    page.bridge.fire("zalto-keys-event", { hotkey_string: hotkey, is_key_down: down, key, modifiers }),
  );

const noticeTitles = () => page.notices.useNoticesStore.getState().local.map((notice) => notice.title);

describe("with the window's own keys", () => {
  test.each<[string, Step[], string]>([
    [
      "space then ctrl",
      [["down", "Space"], ["down", "ControlLeft"], ["up", "Space"], ["up", "ControlLeft"]],
      "ctrl+space",
    ],
    [
      "modifiers in press order",
      [
        ["down", "KeyD"],
        ["down", "ShiftLeft"],
        ["down", "ControlRight"],
        ["up", "KeyD"],
        ["up", "ShiftLeft"],
        ["up", "ControlRight"],
      ],
      "shift+ctrl+d",
    ],
    ["escape alone", [["down", "Escape"], ["up", "Escape"]], "esc"],
  ])("%s is stored once the last key is up", async (_name, steps, stored) => {
    const { box } = await openRow();
    await startRecording(box);
    for (const step of steps.slice(0, -1)) await press(step);
    expect(page.bridge.callsOf("change_binding")).toEqual([]);
    await press(steps.at(-1)!);
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    expect(page.bridge.callsOf("change_binding")).toEqual([{ id: "transcribe", binding: stored }]);
    expect(commandsSent()).toEqual(["suspend_all_bindings", "change_binding", "resume_all_bindings"]);
    expect(box.textContent).toBe(page.formatBinding(stored));
  });

  test("shows the keys held so far", async () => {
    const { box } = await openRow();
    await startRecording(box);
    expect(box.textContent).toBe("Press keys...");
    await press(["down", "ControlLeft"]);
    await press(["down", "KeyK"]);
    expect(box.textContent).toBe("Ctrl + K");
  });
});

describe("with the core's hook", () => {
  test.each<[string, [string, boolean, string | null, string[]][], string]>([
    [
      "ctrl alone, taken when released",
      [["ctrl", true, null, ["ctrl"]], ["", false, null, []]],
      "ctrl",
    ],
    [
      "a full chord, one store for a flood of releases",
      [
        ["ctrl_left", true, null, ["ctrl_left"]],
        ["ctrl_left+space", true, "space", ["ctrl_left"]],
        ["ctrl_left", false, "space", ["ctrl_left"]],
        ["ctrl_left", false, "space", ["ctrl_left"]],
        ["", false, null, []],
      ],
      "ctrl_left+space",
    ],
  ])("%s", async (_name, events, stored) => {
    const { box } = await openRow("zalto_keys");
    await startRecording(box);
    expect(page.bridge.callsOf("start_zalto_keys_recording")).toEqual([{ bindingId: "transcribe" }]);
    for (const event of events) await hookEvent(...event);
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    expect(page.bridge.callsOf("change_binding")).toEqual([{ id: "transcribe", binding: stored }]);
    expect(commandsSent()).toEqual([
      "start_zalto_keys_recording",
      "change_binding",
      "stop_zalto_keys_recording",
    ]);
    expect(page.bridge.listenerCount("zalto-keys-event")).toBe(0);
  });

  test("a refused start shows why and leaves the recorder idle", async () => {
    const { box } = await openRow("zalto_keys");
    page.bridge.refuse("start_zalto_keys_recording", "Already recording");
    fireEvent.click(box);
    await waitFor(() => expect(noticeTitles()).toEqual(["Failed to set shortcut: Already recording"]));
    expect(box.getAttribute("aria-pressed")).toBe("false");
    expect(commandsSent()).toEqual(["start_zalto_keys_recording"]);
    expect(page.bridge.listenerCount("zalto-keys-event")).toBe(0);
  });
});

test("a row that goes while the core is starting stops the recording once it has begun", async () => {
  const { view, box } = await openRow("zalto_keys");
  let begin = () => {};
  page.bridge.answer("start_zalto_keys_recording", () => new Promise<null>((resolve) => (begin = () => resolve(null))));
  fireEvent.click(box);
  await waitFor(() => expect(commandsSent()).toEqual(["start_zalto_keys_recording"]));
  view.unmount();
  expect(commandsSent()).toEqual(["start_zalto_keys_recording"]);
  await act(async () => begin());
  await waitFor(() => expect(commandsSent()).toEqual(["start_zalto_keys_recording", "stop_zalto_keys_recording"]));
  expect(page.bridge.listenerCount("zalto-keys-event")).toBe(0);
});

describe("a refused chord", () => {
  test.each<[string, (args: Record<string, unknown>) => unknown, string]>([
    ["an error", () => Promise.reject("Binding cannot be empty"), "Binding cannot be empty"],
    [
      "success false",
      (args) => ({
        success: false,
        binding: null,
        error: `Failed to register shortcut: ${String(args.binding)}`,
      }),
      "Failed to register shortcut: ctrl+q",
    ],
    [
      "success false without a reason",
      () => ({ success: false, binding: null, error: null }),
      "Failed to update binding",
    ],
  ])("answered with %s shows why and the old binding", async (_name, script, why) => {
    const { box } = await openRow();
    page.bridge.answer("change_binding", script);
    await startRecording(box);
    const steps: Step[] = [["down", "ControlLeft"], ["down", "KeyQ"], ["up", "KeyQ"], ["up", "ControlLeft"]];
    for (const step of steps) await press(step);
    await waitFor(() => expect(noticeTitles()).toEqual([`Failed to set shortcut: ${why}`]));
    await waitFor(() => expect(box.textContent).toBe("Alt + F9"));
    expect(box.getAttribute("aria-pressed")).toBe("false");
    expect(commandsSent().at(-1)).toBe("resume_all_bindings");
  });
});

describe("a recording ends without storing", () => {
  const hide = () => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  test.each<[string, string, (view: ReturnType<typeof render>) => void, string]>([
    ["the page is hidden", "tauri", hide, "resume_all_bindings"],
    ["the page is hidden", "zalto_keys", hide, "stop_zalto_keys_recording"],
    ["the window loses focus", "tauri", () => fireEvent.blur(window), "resume_all_bindings"],
    ["the row goes", "tauri", (view) => view.unmount(), "resume_all_bindings"],
    ["the row goes", "zalto_keys", (view) => view.unmount(), "stop_zalto_keys_recording"],
    ["a press lands elsewhere", "tauri", () => fireEvent.pointerDown(document.body), "resume_all_bindings"],
  ])("when %s (%s)", async (_name, implementation, end, release) => {
    const { view, box } = await openRow(implementation);
    await startRecording(box);
    page.bridge.calls.length = 0;
    act(() => end(view));
    expect(commandsSent()).toEqual([release]);
    // Keys that follow store nothing.
    await press(["down", "KeyA"]);
    await press(["up", "KeyA"]);
    await hookEvent("a", false, "a", []);
    expect(page.bridge.callsOf("change_binding")).toEqual([]);
    expect(page.bridge.listenerCount("zalto-keys-event")).toBe(0);
    if (box.isConnected) expect(box.textContent).toBe("Alt + F9");
  });

  test("but goes on in the core's hook when the window loses focus", async () => {
    const { box } = await openRow("zalto_keys");
    await startRecording(box);
    act(() => {
      fireEvent.blur(window);
    });
    await hookEvent("ctrl+b", true, "b", ["ctrl"]);
    await hookEvent("ctrl", false, "b", ["ctrl"]);
    await waitFor(() =>
      expect(page.bridge.callsOf("change_binding")).toEqual([{ id: "transcribe", binding: "ctrl+b" }]),
    );
  });
});

test("an inert recorder shows the chord, stores nothing and lets Escape cancel", async () => {
  page.bridge.answer("get_app_settings", settingsWith("zalto_keys"));
  await page.settings.useSettingsStore.getState().refreshSettings();
  page.bridge.calls.length = 0;
  const onDone = vi.fn();
  const { result } = renderHook(() =>
    page.useKeyRecorder("transcribe", { inert: true, escapeCancels: true, onDone }),
  );
  let started = false;
  await act(async () => {
    started = await result.current.start();
  });
  expect(started).toBe(true);
  await press(["down", "AltLeft"]);
  await press(["down", "KeyX"]);
  expect(result.current.partial).toBe("alt+x");
  await act(async () => {
    expect(await result.current.start()).toBe(false);
  });
  await press(["down", "Escape"]);
  expect(result.current.capturing).toBe(false);
  expect(onDone).toHaveBeenCalledTimes(1);
  expect(commandsSent()).toEqual([]);
  expect(page.bridge.listenerCount("zalto-keys-event")).toBe(0);
});

const configure = "Configure keyboard shortcuts to trigger speech-to-text recording";
test.each<[string, AppSettings | null, string, string]>([
  ["loading", null, configure, "Loading shortcuts..."],
  ["no bindings", { bindings: {} }, configure, "No shortcuts configured"],
  [
    "the binding missing",
    { bindings: { cancel: binding("cancel", "esc") } },
    "Shortcut not found",
    "No shortcuts configured",
  ],
])("with %s the row says so", async (_name, settings, description, status) => {
  page.bridge.answerAll({
    get_app_settings: settings ?? (() => new Promise(() => {})),
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
  });
  const { container } = render(<page.ShortcutRow bindingId="transcribe" descriptionMode="inline" />);
  expect(await screen.findByText(status)).toBeTruthy();
  expect(screen.getByText("Noru Shortcuts")).toBeTruthy();
  expect(container.querySelector(".noru-row__description")?.textContent).toBe(description);
});

test("the reset button puts the default back", async () => {
  await openRow();
  fireEvent.click(screen.getByRole("button", { name: "Reset Transcribe Shortcut to default" }));
  await waitFor(() => expect(page.bridge.callsOf("reset_binding")).toEqual([{ id: "transcribe" }]));
});
