import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../../../bindings";
import * as bridge from "../../../testing/bridge";
import { useOnboardingStore } from "../../../stores/onboarding";
import { useSettingsStore } from "../../../stores/settings";
import type { DemoScreenProps } from "../screens";
import { DemoScreen } from "./DemoScreen";

const settings = {
  keyboard_implementation: "tauri",
  bindings: {
    transcribe: {
      id: "transcribe",
      name: "Transcribe",
      description: "",
      default_binding: "ctrl+space",
      current_binding: "ctrl_left+space",
    },
  },
} as unknown as AppSettings;

function props(overrides: Partial<DemoScreenProps> = {}): DemoScreenProps {
  return {
    progress: { index: 3, count: 5 },
    platform: "windows",
    ready: true,
    failed: false,
    downloadLine: null,
    onRetry: vi.fn(),
    onBack: vi.fn(),
    onContinue: vi.fn(),
    ...overrides,
  };
}

const flush = () => act(async () => {});
const caps = (within: Element) => [...within.querySelectorAll("[data-keycap]")].map((cap) => cap.textContent);
const shortcutButton = () => document.querySelector<HTMLButtonElement>("[data-shortcut-button]")!;
const demoScreen = () => document.querySelector<HTMLElement>('[data-sflow-box="demo"]')!;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  useSettingsStore.setState({ settings });
  useOnboardingStore.setState({ preview: false, languages: ["en"], script: "zh-Hans" });
  bridge.answerAll({ initialize_shortcuts: null, suspend_all_bindings: null, resume_all_bindings: null });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("when shown", () => {
  test.each([
    [false, 1],
    [true, 0],
  ])("in preview %s, initialize_shortcuts is called %i times", async (preview, times) => {
    useOnboardingStore.setState({ preview });
    render(<DemoScreen {...props()} />);
    await flush();
    expect(bridge.callsOf("initialize_shortcuts")).toHaveLength(times);
  });

  test("a thrown failure to start the shortcuts is logged", async () => {
    bridge.answer("initialize_shortcuts", () => Promise.reject(new Error("hook gone")));
    render(<DemoScreen {...props()} />);
    await flush();
    expect(console.error).toHaveBeenCalledWith("Failed to initialize shortcuts:", expect.any(Error));
  });
});

test("the shortcut is drawn as its caps under the laptop", async () => {
  render(<DemoScreen {...props()} />);
  await flush();
  expect(caps(shortcutButton())).toEqual(["Ctrl", "Space"]);
  expect(shortcutButton().querySelector('[role="img"]')!.getAttribute("aria-label")).toBe("Ctrl + Space");
});

test.each<[string, Partial<DemoScreenProps>, string, boolean]>([
  ["not ready", { ready: false }, "Try it yourself", true],
  ["ready", { ready: true }, "Try it yourself", false],
  ["failed", { ready: false, failed: true }, "Retry download", false],
])("the primary when the model is %s", async (_name, overrides, label, disabled) => {
  const given = props(overrides);
  render(<DemoScreen {...given} />);
  await flush();
  const primary = screen.getByRole("button", { name: label });
  expect(primary.tagName).toBe("BUTTON");
  expect((primary as HTMLButtonElement).disabled).toBe(disabled);
  fireEvent.click(primary);
  expect(overrides.failed ? given.onRetry : given.onContinue).toHaveBeenCalledTimes(disabled ? 0 : 1);
});

test("a capture prompts for keys, and Escape cancels it and restarts with the hold cycle", async () => {
  vi.useFakeTimers();
  render(<DemoScreen {...props()} />);
  await flush();
  act(() => vi.advanceTimersByTime(7200 + 2450));
  expect(demoScreen().dataset.mode).toBe("tap");
  expect(demoScreen().dataset.keys).toBe("down");

  fireEvent.click(shortcutButton());
  await flush();
  expect(document.querySelector("[data-capture-prompt]")!.textContent).toBe("Press the new keys");
  expect(shortcutButton().textContent).toContain("Cancel");
  expect(demoScreen().dataset.mode).toBe("tap");
  expect(demoScreen().dataset.keys).toBe("up");
  act(() => vi.advanceTimersByTime(10000));
  expect(demoScreen().dataset.keys).toBe("up");

  act(() => void fireEvent.keyDown(window, { code: "ControlLeft", key: "Control" }));
  act(() => void fireEvent.keyDown(window, { code: "ShiftLeft", key: "Shift" }));
  expect(document.querySelector("[data-capture-prompt]")!.textContent).toBe("Now add a key");
  expect(caps(shortcutButton())).toEqual(["Ctrl", "Shift"]);

  act(() => void fireEvent.keyDown(window, { code: "Escape", key: "Escape" }));
  await flush();
  expect(document.querySelector("[data-capture-prompt]")).toBeNull();
  expect(bridge.callsOf("change_binding")).toEqual([]);
  expect(caps(shortcutButton())).toEqual(["Ctrl", "Space"]);
  expect(demoScreen().dataset.mode).toBe("hold");
  act(() => vi.advanceTimersByTime(2400));
  expect(demoScreen().dataset.keys).toBe("down");
});

test("a committed chord is stored, drawn, and the animation restarts with the hold cycle", async () => {
  vi.useFakeTimers();
  bridge.answer("change_binding", (args: Record<string, unknown>) => ({
    success: true,
    binding: { ...settings.bindings!.transcribe!, current_binding: String(args.binding) },
    error: null,
  }));
  render(<DemoScreen {...props()} />);
  await flush();
  act(() => vi.advanceTimersByTime(7200 + 500));
  fireEvent.click(shortcutButton());
  await flush();
  for (const [type, code, key] of [
    ["down", "AltLeft", "Alt"],
    ["down", "KeyK", "k"],
    ["up", "KeyK", "k"],
    ["up", "AltLeft", "Alt"],
  ] as const) {
    act(() => void (type === "down" ? fireEvent.keyDown : fireEvent.keyUp)(window, { code, key }));
  }
  await flush();
  expect(bridge.callsOf("change_binding")).toEqual([{ id: "transcribe", binding: "alt+k" }]);
  expect(caps(shortcutButton())).toEqual(["Alt", "K"]);
  expect(caps(demoScreen())).toEqual(["Alt", "K"]);
  expect(demoScreen().dataset.mode).toBe("hold");
});
