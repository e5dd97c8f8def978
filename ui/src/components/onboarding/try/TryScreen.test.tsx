import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings, RecordingPhase, TranscriptionCompleteEvent } from "../../../bindings";
import "../../../i18n";
import { modelCatalog } from "../../../lib/catalog";
import { useOnboardingStore } from "../../../stores/onboarding";
import { useSettingsStore } from "../../../stores/settings";
import { answerAll, callsOf, fire, listenerCount } from "../../../testing/bridge";
import type { TryScreenProps } from "../screens";
import { TryScreen } from "./TryScreen";

const settings = {
  bindings: {
    transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" },
  },
  hold_threshold_ms: 300,
  selected_microphone: "Default",
} as unknown as AppSettings;

function renderTry(overrides: Partial<TryScreenProps> = {}) {
  const props: TryScreenProps = {
    progress: { index: 4, count: 5 },
    platform: "windows",
    finished: false,
    model: modelCatalog.models[0],
    ready: true,
    downloadLine: null,
    onGoToModel: vi.fn(),
    onEdit: vi.fn(),
    onBack: vi.fn(),
    onArrive: vi.fn(),
    onUnfinish: vi.fn(),
    onFinish: vi.fn(),
    ...overrides,
  };
  const view = render(<TryScreen {...props} />);
  return { props, view };
}

// The event subscriptions resolve as promises.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const recording = (phase: RecordingPhase) => act(() => fire("recording-state-event", { phase }));
const complete = (outcome: TranscriptionCompleteEvent["outcome"], audio_seconds = 3, wait_seconds = 0.4) =>
  act(() => fire("transcription-complete-event", { outcome, audio_seconds, wait_seconds }));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const bubble = () => document.querySelector<HTMLElement>("[data-try-bubble]");
const bubbleId = () => bubble()?.dataset.tryBubble;
const note = () => screen.getByRole("textbox", { name: "Note" });

async function mount(overrides: Partial<TryScreenProps> = {}) {
  const rendered = renderTry(overrides);
  await settle();
  return rendered;
}

beforeEach(() => {
  vi.useFakeTimers();
  answerAll({ initialize_text_input: null, initialize_shortcuts: null, get_available_microphones: [] });
  useSettingsStore.setState({ settings, isLoading: false });
  useOnboardingStore.setState({ lessons: { hold: false, tap: false }, languages: ["en"], preview: false, atLogin: true });
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});

afterEach(() => {
  vi.useRealTimers();
});

test("shown: prepares the core, focuses the note and follows both events", async () => {
  const { view } = await mount();
  expect(callsOf("initialize_text_input")).toHaveLength(1);
  expect(callsOf("initialize_shortcuts")).toHaveLength(1);
  expect(document.activeElement).toBe(note());
  expect(listenerCount("recording-state-event")).toBe(1);
  expect(listenerCount("transcription-complete-event")).toBe(1);
  expect(bubble()?.textContent).toBe("Hold CtrlSpace and talk.");
  view.unmount();
  expect(listenerCount("recording-state-event")).toBe(0);
  expect(listenerCount("transcription-complete-event")).toBe(0);
});

test("in preview the core is not prepared, but the dictations are still followed", async () => {
  useOnboardingStore.setState({ preview: true });
  await mount();
  expect(callsOf("initialize_text_input")).toHaveLength(0);
  expect(callsOf("initialize_shortcuts")).toHaveLength(0);
  expect(listenerCount("recording-state-event")).toBe(1);
});

describe("the typing message", () => {
  // After the stop: a number waits that long, "complete" answers the transcription, and any
  // other text is the bubble shown at that moment.
  test.each([
    ["answered after 300 ms: never shown", [299, "letGo", 1, "complete", "doneHold"]],
    ["answered after 450 ms: shown from 400 ms, the outcome at 900 ms", [399, "letGo", 1, "watch", 50, "complete", 449, "watch", 1, "doneHold"]],
  ] as const)("%s", async (_name, timeline) => {
    await mount();
    recording("started");
    await wait(600);
    recording("stopped");
    for (const step of timeline) {
      if (typeof step === "number") await wait(step);
      else if (step === "complete") complete("typed");
      else expect(bubbleId()).toBe(step);
    }
    expect(useOnboardingStore.getState().lessons).toEqual({ hold: true, tap: false });
  });

  test("the bubble is dimmed while the message is not yet due", async () => {
    await mount();
    recording("started");
    recording("stopped");
    expect(bubble()!.hasAttribute("data-dimmed")).toBe(true);
    await wait(400);
    expect(bubble()!.hasAttribute("data-dimmed")).toBe(false);
  });
});

describe("how the dictation was made", () => {
  test.each([
    ["held past the threshold", [["started", 0], ["stopped", 600]], "letGo", "hold"],
    ["tapped and locked by the core", [["started", 0], ["locked", 120], ["stopped", 3000]], "tapAgain", "tap"],
    ["released between the threshold and its margin", [["started", 0], ["stopped", 400]], "hold", "hold"],
  ] as const)("%s", async (_name, steps, shownBeforeStop, way) => {
    await mount();
    for (const [phase, after] of steps) {
      await wait(after);
      if (phase === "stopped") expect(bubbleId()).toBe(shownBeforeStop);
      recording(phase);
    }
    complete("typed");
    expect(useOnboardingStore.getState().lessons[way]).toBe(true);
    expect(bubbleId()).toBe(way === "hold" ? "doneHold" : "doneTap");
  });
});

test("tap first, then hold: the second pass starts the finale, which lands on the finish panel", async () => {
  const { props } = await mount();
  recording("started");
  recording("locked");
  await wait(2000);
  recording("stopped");
  complete("typed");
  expect(bubble()?.textContent).toBe("Up top! That's tapping.Now try holding them while you talk.");
  await wait(2000);
  expect(bubble()?.textContent).toBe("Hold CtrlSpace and talk.");

  recording("started");
  await wait(600);
  recording("stopped");
  complete("typed");
  expect(useOnboardingStore.getState().lessons).toEqual({ hold: true, tap: true });
  expect(bubble()?.textContent).toBe("You got it! Give me five");
  expect(props.onArrive).not.toHaveBeenCalled();
  await wait(949);
  expect(props.onArrive).not.toHaveBeenCalled();
  await wait(1);
  await wait(260);
  // jsdom lays nothing out, so the flight cannot be measured and the panel comes at once.
  expect(props.onArrive).toHaveBeenCalledTimes(1);
  expect(document.querySelector("[data-try-panel]")).not.toBeNull();
  expect(screen.getByRole("heading")?.textContent).toBe("You're all set");
  screen.getByRole("button", { name: "Done" }).click();
  expect(props.onFinish).toHaveBeenCalledTimes(1);
});

test("a way already passed shows no message and changes no lesson", async () => {
  useOnboardingStore.setState({ lessons: { hold: true, tap: false } });
  await mount();
  recording("started");
  await wait(600);
  recording("stopped");
  complete("typed", 12, 2.5);
  expect(bubbleId()).toBe("tapNext");
  expect(useOnboardingStore.getState().lessons).toEqual({ hold: true, tap: false });
  expect(screen.getByText(/took/)?.textContent).toBe("English took 2.5s on this computer. Try a faster model");
});

describe("the slow line", () => {
  test.each([
    [12, 2.5, "English took 2.5s on this computer. Try a faster model"],
    [12, 1.5, null],
    [4, 3, null],
    [60, 12.4, "English took 12s on this computer. Try a faster model"],
  ])("%f s of audio answered after %f s", async (audio, waitSeconds, line) => {
    await mount();
    recording("started");
    await wait(600);
    recording("stopped");
    complete("typed", audio, waitSeconds);
    const shown = document.querySelector(".try-slow");
    if (line === null) expect(shown).toBeNull();
    else expect(shown?.textContent).toBe(line);
  });

  test("its link goes to the model step", async () => {
    const { props } = await mount();
    recording("started");
    await wait(600);
    recording("stopped");
    complete("typed", 12, 2.5);
    screen.getByRole("button", { name: "Try a faster model" }).click();
    expect(props.onGoToModel).toHaveBeenCalledTimes(1);
  });
});

describe("outcomes that pass nothing", () => {
  test("text typed while the note had no focus; the note taking it back clears the message", async () => {
    await mount();
    recording("started");
    await wait(600);
    recording("stopped");
    act(() => note().blur());
    complete("typed");
    expect(bubble()?.textContent).toBe("Hmm, nothing landed.Click into the note first, then try again.");
    expect(useOnboardingStore.getState().lessons.hold).toBe(false);
    act(() => note().focus());
    expect(bubbleId()).toBe("hold");
  });

  test("no words: the message expires after 5 seconds", async () => {
    await mount();
    recording("started");
    recording("stopped");
    complete("empty");
    expect(bubbleId()).toBe("noWords");
    await wait(4999);
    expect(bubbleId()).toBe("noWords");
    await wait(1);
    expect(bubbleId()).toBe("hold");
  });

  test("silence offers another microphone and refreshes the list", async () => {
    await mount();
    recording("started");
    recording("stopped");
    complete("silent");
    expect(bubbleId()).toBe("silent");
    expect(callsOf("get_available_microphones")).toHaveLength(1);
  });

  test("a cancelled dictation clears the message; a failed one shows nothing", async () => {
    await mount();
    recording("started");
    recording("stopped");
    await wait(400);
    expect(bubbleId()).toBe("watch");
    recording("cancelled");
    expect(bubbleId()).toBe("hold");
    recording("started");
    recording("stopped");
    complete("failed");
    expect(bubbleId()).toBe("hold");
  });
});

test("a pending outcome is shown at once when the next recording starts", async () => {
  await mount();
  recording("started");
  await wait(600);
  recording("stopped");
  await wait(450);
  complete("typed");
  expect(bubbleId()).toBe("watch");
  recording("started");
  expect(useOnboardingStore.getState().lessons.hold).toBe(true);
  expect(bubbleId()).toBe("doneHold");
  await wait(450);
  expect(bubbleId()).toBe("letGo");
});

describe("reduced motion", () => {
  beforeEach(() => {
    vi.stubGlobal(
      "matchMedia",
      vi.fn((query: string) => ({ matches: query.includes("reduce"), media: query, addEventListener() {}, removeEventListener() {} })),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  test("Skip goes straight to the finish panel and arrives at once", async () => {
    const { props } = await mount();
    screen.getByRole("button", { name: "Skip" }).click();
    await settle();
    expect(props.onArrive).toHaveBeenCalledTimes(1);
    expect(document.querySelector("[data-try-panel]")).not.toBeNull();
  });
});

test("opened on the done step: the panel at once, and Back returns to the lessons asking for a high five", async () => {
  useOnboardingStore.setState({ lessons: { hold: true, tap: true } });
  const { props } = await mount({ finished: true });
  expect(document.querySelector("[data-try-panel]")).not.toBeNull();
  screen.getByRole("button", { name: /back/i }).click();
  await settle();
  expect(props.onUnfinish).toHaveBeenCalledTimes(1);
  expect(document.querySelector("[data-try-panel]")).toBeNull();
  expect(bubbleId()).toBe("highFive");
  expect(screen.getByRole("heading")?.textContent).toBe("Give it a try!");
});

test("the panel's switch stores the at-login choice and its rows edit the step", async () => {
  const { props } = await mount({ finished: true });
  screen.getByRole("switch", { name: "Start Noru when I log in" }).click();
  await settle();
  expect(useOnboardingStore.getState().atLogin).toBe(false);
  screen.getByRole("button", { name: "Change languages, English" }).click();
  expect(props.onEdit).toHaveBeenCalledWith("welcome");
});

test("Finish once a lesson is passed runs the finale without the windup", async () => {
  useOnboardingStore.setState({ lessons: { hold: true, tap: false } });
  const { props } = await mount();
  screen.getByRole("button", { name: "Finish" }).click();
  await settle();
  expect(screen.queryByRole("button", { name: "Finish" })).toBeNull();
  await wait(259);
  expect(props.onArrive).not.toHaveBeenCalled();
  await wait(1);
  expect(props.onArrive).toHaveBeenCalledTimes(1);
});

test("a new hold threshold renews the subscriptions and times the next hold by it", async () => {
  await mount();
  act(() => useSettingsStore.setState({ settings: { ...settings, hold_threshold_ms: 600 } }));
  await settle();
  expect(listenerCount("recording-state-event")).toBe(1);
  recording("started");
  await wait(749);
  expect(bubbleId()).toBe("hold");
  await wait(1);
  expect(bubbleId()).toBe("letGo");
});

describe("the mascot", () => {
  const glove = () => document.querySelector<HTMLButtonElement>(".try-glove")!;

  test("with a lesson left a click is one more high five; the note keeps the focus", async () => {
    const { props } = await mount();
    const slap = () => glove().querySelector(".try-glove__body--slap");
    expect(glove().getAttribute("aria-label")).toBe("High five");
    expect(slap()).toBeNull();
    act(() => glove().dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true })));
    act(() => glove().click());
    expect(slap()).not.toBeNull();
    expect(document.activeElement).toBe(note());
    await wait(2000);
    expect(props.onArrive).not.toHaveBeenCalled();
  });

  test("with both lessons passed a click starts the finale", async () => {
    useOnboardingStore.setState({ lessons: { hold: true, tap: true } });
    const { props } = await mount();
    expect(screen.queryByRole("button", { name: /skip|finish/i })).toBeNull();
    act(() => glove().click());
    await wait(260);
    expect(props.onArrive).toHaveBeenCalledTimes(1);
  });
});

describe("changing the shortcut", () => {
  beforeEach(() => answerAll({ suspend_all_bindings: null, resume_all_bindings: null }));

  test("from the bubble's caps: the capture prompt with a Cancel link, Escape ends it", async () => {
    await mount();
    await act(async () => screen.getByRole("button", { name: "Change your shortcut, Ctrl + Space" }).click());
    expect(bubbleId()).toBe("capture");
    act(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(bubbleId()).toBe("hold");
    expect(callsOf("resume_all_bindings")).toHaveLength(1);
  });

  test("from the panel: a press on its own row ends the capture without restarting it", async () => {
    await mount({ finished: true });
    const row = () => screen.getByRole("button", { name: /Change your shortcut|Press the new keys|onboarding\.demo\.pressKeys/ });
    await act(async () => row().click());
    expect(row().hasAttribute("data-capturing")).toBe(true);
    act(() => row().dispatchEvent(new MouseEvent("pointerdown", { bubbles: true })));
    await act(async () => row().click());
    expect(row().hasAttribute("data-capturing")).toBe(false);
    expect(callsOf("suspend_all_bindings")).toHaveLength(1);
    await wait(800);
    await act(async () => row().click());
    expect(row().hasAttribute("data-capturing")).toBe(true);
  });
});
