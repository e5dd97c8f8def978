// The overlay page driven through the scripted bridge, as the core drives it.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { barHeight } from "./overlayState";

type Bridge = typeof import("../testing/bridge");
type Store = typeof import("./overlayStore");

let bridge: Bridge;
let store: Store;

const transcriptionFailed = { code: "TranscriptionFailed", level: "error", source: "dictation", detail: null };
const pasteFailed = { code: "PasteFailed", level: "warning", source: "dictation", detail: null };
const overlayEvents = [
  "overlay-notice",
  "show-overlay",
  "hide-overlay",
  "recording-ready",
  "mic-level",
  "stream-text-event",
  "stream-phase-event",
  "model-state-changed",
  "theme-changed",
];

// The show steps wait on two settings reads and a language change.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
const fire = (event: string, payload?: unknown) => act(() => bridge.fire(event, payload));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
async function show(state: string) {
  fire("show-overlay", state);
  await settle();
}

async function openOverlay(settings: unknown = {}) {
  vi.resetModules();
  bridge = await import("../testing/bridge");
  bridge.answerAll({ get_app_settings: settings, cancel_operation: null, dismiss_overlay_notice: null });
  store = await import("./overlayStore");
  const { Overlay } = await import("./Overlay");
  const view = render(
    <StrictMode>
      <Overlay />
    </StrictMode>,
  );
  await settle();
  return view;
}

const stage = () => document.querySelector<HTMLElement>(".overlay-stage")!;
const card = () => document.querySelector<HTMLElement>(".overlay-card");
const marks = () =>
  [...(card()?.classList ?? [])]
    .filter((name) => name.startsWith("overlay-card--"))
    .map((name) => name.slice("overlay-card--".length));
const rowKind = () =>
  card()?.querySelector(".overlay-row")?.className.match(/overlay-row--(\w+)/)?.[1] ?? null;
const label = () => card()?.querySelector(".overlay-label")?.textContent ?? null;
const liveText = () => card()?.querySelector(".overlay-live-text__content")?.textContent ?? null;
const timer = () => card()?.querySelector(".overlay-timer")?.textContent ?? null;
// A ready bar is the full 18 px scaled to its level; an arming one has its own height.
const barHeights = () =>
  [...document.querySelectorAll<HTMLElement>(".overlay-bar")].map((bar) => {
    const scale = /scaleY\(([^)]+)\)/.exec(bar.style.transform);
    return scale ? 18 * parseFloat(scale[1]) : parseFloat(bar.style.height);
  });

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete document.documentElement.dataset.listening;
});

test("listens once to every event, marks the page ready, and lets go of all of it at teardown", async () => {
  const view = await openOverlay();
  // Mounted twice over by StrictMode: the first registration is gone again.
  for (const event of overlayEvents) expect(bridge.listenerCount(event), event).toBe(1);
  expect(document.documentElement.dataset.listening).toBe("true");
  const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  document.body.dispatchEvent(menu);
  expect(menu.defaultPrevented).toBe(true);

  // The tick, the slow-load timer and the hide-clear all pending.
  await show("streaming");
  fire("recording-ready");
  fire("stream-text-event", { committed: "kept", tentative: "" });
  await wait(1_000);
  fire("model-state-changed", { event_type: "loading_started" });
  view.unmount();
  fire("hide-overlay");
  await settle();
  for (const event of overlayEvents) expect(bridge.listenerCount(event), event).toBe(0);
  expect(document.documentElement.dataset.listening).toBeUndefined();
  await wait(10_000);
  expect(store.useOverlayStore.getState()).toMatchObject({
    elapsedSeconds: 1,
    slowLoad: false,
    streamText: { committed: "kept" },
  });
});

it.each<[string, () => void, string | null]>([
  ["a hide leaves it hidden", () => fire("hide-overlay"), null],
  ["a later show wins", () => fire("show-overlay", "transcribing"), "working"],
])("an event that comes while a show waits for the settings: %s", async (_, next, want) => {
  await openOverlay();
  fire("show-overlay", "recording");
  next();
  await settle();
  expect(rowKind()).toBe(want);
});

describe("notices", () => {
  it("keeps a notice that comes while recording undrawn, and a later show of another state drops it", async () => {
    await openOverlay();
    await show("recording");
    fire("overlay-notice", transcriptionFailed);
    expect(rowKind()).toBe("recording");
    await show("transcribing");
    // A notice state with no notice left draws the compact recording row.
    await show("notice");
    expect(rowKind()).toBe("recording");
    expect(marks()).toEqual(["compact"]);
  });

  it("draws a stored notice as a compact card of the measured width; a click dismisses it", async () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 80.2 } as DOMRect);
    await openOverlay();
    fire("overlay-notice", transcriptionFailed);
    await show("notice");
    expect(rowKind()).toBe("notice");
    expect(card()!.querySelector(".overlay-notice-title")!.textContent).toBe("Transcription Failed");
    expect(marks()).toEqual(["compact", "error"]);
    expect(card()!.style.width).toBe("130px");
    expect(screen.queryByRole("button", { name: "cancel" })).toBeNull();

    fireEvent.click(card()!.querySelector(".overlay-notice-title")!);
    expect(bridge.callsOf("dismiss_overlay_notice")).toEqual([{}]);
  });

  it.each<[string, object, string | null, boolean]>([
    ["without explanation or detail", transcriptionFailed, null, false],
    ["with a detail", { ...transcriptionFailed, detail: "The disk is full." }, "The disk is full.", true],
    ["with an explanation", pasteFailed, "explained", true],
  ])("draws a live notice %s", async (_, notice, detail, open) => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 100 } as DOMRect);
    await openOverlay();
    fire("overlay-notice", notice);
    await show("live_notice");
    expect(rowKind()).toBe("notice");
    expect(card()!.querySelectorAll(".overlay-row")).toHaveLength(1);
    expect(marks().includes("open")).toBe(open);
    expect(card()!.style.width).toBe(open ? "" : "149px");
    if (detail === "explained") expect(liveText()).not.toBe("");
    else expect(liveText()).toBe(detail ?? "");
    expect(card()!.querySelector(".overlay-caret")).toBeNull();
  });

  it.each<[string, () => void, boolean]>([
    ["nothing else arrives", () => {}, false],
    ["a notice arrives", () => fire("overlay-notice", pasteFailed), true],
    ["a notice show arrives", () => fire("show-overlay", "notice"), true],
  ])("after a hide the notice is forgotten at 300 ms unless %s", async (_, within, kept) => {
    await openOverlay();
    fire("overlay-notice", transcriptionFailed);
    await show("notice");
    fire("hide-overlay");
    await wait(299);
    expect(rowKind()).toBe("notice");
    within();
    await settle();
    await wait(1_000);
    expect(rowKind()).toBe(kept ? "notice" : null);
  });
});

describe("streaming", () => {
  it("opens for a slow load with the loading text and stays open after it until the next streaming show, unless working", async () => {
    await openOverlay();
    await show("streaming");
    fire("model-state-changed", { event_type: "loading_started" });
    await wait(1_999);
    expect(marks()).toEqual(["streaming"]);
    await wait(1);
    expect(marks()).toEqual(["streaming", "open"]);
    expect(liveText()).toBe("Loading model...");
    expect(card()!.querySelector(".overlay-caret")).toBeNull();

    fire("model-state-changed", { event_type: "loading_completed" });
    expect(marks()).toEqual(["streaming", "open"]);
    expect(liveText()).toBe("");
    expect(card()!.querySelector(".overlay-caret")).not.toBeNull();

    fire("stream-phase-event", { phase: "working", kind: "transcribing" });
    expect(marks()).toEqual(["streaming", "working"]);
    fire("stream-phase-event", { phase: "listening" });
    expect(marks()).toEqual(["streaming", "open"]);
    fire("stream-text-event", { committed: "Hello", tentative: "there" });
    expect(liveText()).toBe("Hello there");

    await show("streaming");
    expect(marks()).toEqual(["streaming"]);
  });

  it.each(["loading_completed", "loading_failed"])(
    "a load that ends (%s) before 2,000 ms never shows in the streaming card, but labels the transcribing card while it lasts",
    async (end) => {
      await openOverlay();
      await show("streaming");
      fire("model-state-changed", { event_type: "loading_started" });
      await wait(1_500);
      fire("model-state-changed", { event_type: end });
      await wait(5_000);
      expect(marks()).toEqual(["streaming"]);
      expect(liveText()).toBe("");

      await show("transcribing");
      expect(label()).toBe("Transcribing...");
      fire("model-state-changed", { event_type: "loading_started" });
      expect(label()).toBe("Loading model...");
      await wait(2_500);
      expect(label()).toBe("Loading model...");
      fire("model-state-changed", { event_type: end });
      expect(label()).toBe("Transcribing...");
      expect(marks()).toEqual(["compact", "busy"]);
    },
  );

  it.each([
    [undefined, "Transcribing..."],
    ["polishing", "Processing..."],
  ])("labels the working row for the kind %s, and keeps the kind of the last phase that had one", async (kind, want) => {
    await openOverlay();
    await show("streaming");
    fire("stream-phase-event", { phase: "working", kind });
    fire("stream-phase-event", { phase: "working", kind: null });
    expect(label()).toBe(want);
    expect(screen.getByRole("button", { name: "cancel" })).toBeTruthy();
  });

  it("counts the timer only once audio flows and not while hidden", async () => {
    await openOverlay();
    await show("streaming");
    fire("stream-text-event", { committed: "", tentative: "Hi" });
    await wait(5_000);
    expect(timer()).toBe("0:00");
    fire("recording-ready");
    await wait(3_000);
    expect(timer()).toBe("0:03");
    fire("hide-overlay");
    await wait(10_000);
    expect(store.useOverlayStore.getState().elapsedSeconds).toBe(3);
    // Audio that is reported flowing while the overlay is hidden starts no count.
    fire("recording-ready");
    await wait(5_000);
    expect(store.useOverlayStore.getState().elapsedSeconds).toBe(0);
  });

  it("follows the end of the live text unless the user scrolled up; a new streaming card follows again", async () => {
    await openOverlay();
    await show("streaming");
    const measures = { scrollHeight: 65, clientHeight: 64, scrollTop: 0 };
    const stub = () => {
      const box = card()!.querySelector(".overlay-live-text")!;
      for (const key of Object.keys(measures) as (keyof typeof measures)[]) {
        Object.defineProperty(box, key, {
          configurable: true,
          get: () => measures[key],
          set: (value: number) => void (measures[key] = value),
        });
      }
      return box;
    };
    let box = stub();
    const overflowing = () => box.classList.contains("overlay-live-text--overflowing");
    fire("stream-text-event", { committed: "one", tentative: "" });
    expect(overflowing()).toBe(false);
    expect(measures.scrollTop).toBe(65);

    measures.scrollHeight = 200;
    fire("stream-text-event", { committed: "one two", tentative: "" });
    expect(overflowing()).toBe(true);
    expect(measures.scrollTop).toBe(200);

    measures.scrollTop = 119;
    fireEvent.scroll(box);
    measures.scrollHeight = 240;
    fire("stream-text-event", { committed: "one two three", tentative: "" });
    expect(measures.scrollTop).toBe(119);

    measures.scrollTop = 170;
    fireEvent.scroll(box);
    fire("stream-text-event", { committed: "one two three four", tentative: "" });
    expect(measures.scrollTop).toBe(240);

    measures.scrollTop = 0;
    fireEvent.scroll(box);
    await show("streaming");
    box = stub();
    fire("stream-text-event", { committed: "again", tentative: "" });
    expect(measures.scrollTop).toBe(240);
  });
});

describe("recording row", () => {
  it("shows the arming look until audio flows, then bars of the first nine smoothed levels", async () => {
    await openOverlay();
    await show("recording");
    expect(barHeights()).toEqual(Array(9).fill(6));
    expect(document.querySelector(".overlay-dot--ready")).toBeNull();
    fire("recording-ready");
    fire("mic-level", [...Array(9).fill(1), 0.5]);
    for (const height of barHeights()) expect(height).toBeCloseTo(barHeight(0.3));
    expect(store.useOverlayStore.getState().levels[9]).toBeCloseTo(0.15);
    expect(document.querySelector(".overlay-dot--ready")).not.toBeNull();
    expect(timer()).toBeNull();

    await show("recording");
    expect(barHeights()).toEqual(Array(9).fill(6));
  });

  it("sends cancel_operation from the cancel button", async () => {
    await openOverlay();
    await show("recording");
    fireEvent.click(screen.getByRole("button", { name: "cancel" }));
    expect(bridge.callsOf("cancel_operation")).toEqual([{}]);
    expect(bridge.callsOf("dismiss_overlay_notice")).toEqual([]);
  });
});

describe("settings", () => {
  it.each([
    ["top", "top"],
    ["bottom", "bottom"],
    ["Top", "bottom"],
    ["left", "bottom"],
    [undefined, "bottom"],
  ])("overlay_position %s places the overlay at the %s", async (position, want) => {
    await openOverlay({ overlay_position: position });
    await show("recording");
    expect(stage().classList.contains(`overlay-stage--${want}`)).toBe(true);
  });

  it.each<[string, (bridge: Bridge) => void]>([
    ["refused", (b) => b.refuse("get_app_settings", "store unreadable")],
    ["lost", (b) => b.answer("get_app_settings", () => Promise.reject(new Error("connection lost")))],
    ["malformed", (b) => b.answer("get_app_settings", "not settings")],
  ])("a %s settings read keeps the position and the show goes on", async (_, fail) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await openOverlay({ overlay_position: "top" });
    await show("recording");
    fail(bridge);
    await show("transcribing");
    expect(stage().classList.contains("overlay-stage--top")).toBe(true);
    expect(label()).toBe("Transcribing...");
  });

  it.each([
    ["ar", "rtl"],
    ["he", "rtl"],
    ["de", "ltr"],
  ])("in %s the stage runs %s, once a show has read the language", async (language, direction) => {
    await openOverlay();
    await show("recording");
    expect(stage().dir).toBe("ltr");
    bridge.answer("get_app_settings", { app_language: language });
    await show("transcribing");
    expect(stage().dir).toBe(direction);
    expect(label()).not.toBe("Transcribing...");
  });

  it("takes the stored theme, then the settings' one, then every change", async () => {
    localStorage.setItem("noru.theme", "dark");
    let answer: (value: unknown) => void = () => {};
    const pending = new Promise((resolve) => (answer = resolve));
    await openOverlay(() => pending);
    expect(document.documentElement.dataset.theme).toBe("dark");
    await act(async () => answer({ theme: "light" }));
    await settle();
    expect(document.documentElement.dataset.theme).toBe("light");
    fire("theme-changed", "system");
    expect(document.documentElement.dataset.theme).toBeUndefined();
  });

  it("keeps a theme change that comes before the settings answer", async () => {
    let answer: (value: unknown) => void = () => {};
    const pending = new Promise((resolve) => (answer = resolve));
    await openOverlay(() => pending);
    fire("theme-changed", "dark");
    await act(async () => answer({ theme: "light" }));
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("never prints the settings answer", async () => {
    const printed: unknown[] = [];
    for (const level of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, level).mockImplementation((...args) => void printed.push(...args));
    }
    await openOverlay({ theme: 42, overlay_position: 7, post_process_api_keys: { openai: "sk-secret" } });
    await show("recording");
    bridge.answer("get_app_settings", ["sk-secret"]);
    await show("recording");
    expect(printed.length).toBeGreaterThan(0);
    expect(JSON.stringify(printed)).not.toContain("sk-secret");
  });
});

describe("malformed input", () => {
  it.each<[string, string, unknown]>([
    ["a mic-level that is not an array", "mic-level", "loud"],
    ["a mic-level object", "mic-level", { 0: 1 }],
    ["a notice without a code", "overlay-notice", { level: "error", source: "dictation", detail: null }],
    ["a notice with a number code", "overlay-notice", { ...transcriptionFailed, code: 3 }],
    ["a phase that is not an object", "stream-phase-event", "working"],
    ["a phase of no known name", "stream-phase-event", { phase: "resting" }],
    ["a stream text without its texts", "stream-text-event", { committed: 1 }],
    ["a show without a state text", "show-overlay", { state: "streaming" }],
    ["a model event that is not an object", "model-state-changed", "loading_started"],
    ["a theme of no known name", "theme-changed", "blue"],
  ])("%s is ignored with one warning", async (_, event, payload) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await openOverlay();
    fire("overlay-notice", transcriptionFailed);
    await show("streaming");
    fire("recording-ready");
    fire("mic-level", Array(16).fill(0.5));
    fire("stream-text-event", { committed: "kept", tentative: "" });
    const before = JSON.stringify(store.useOverlayStore.getState());
    const html = document.body.innerHTML;
    fire(event, payload);
    await settle();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(store.useOverlayStore.getState())).toBe(before);
    expect(document.body.innerHTML).toBe(html);
  });

  it("keeps every bar within 3 to 18 px whatever the levels hold", async () => {
    await openOverlay();
    await show("recording");
    fire("recording-ready");
    const payloads = [
      Array(16).fill(1e308),
      Array(16).fill(-1),
      Array(16).fill("0.5"),
      Array(16).fill(NaN),
      [Infinity, null, {}, [], true],
      Array(10_000).fill(1e308),
      [],
    ];
    for (const payload of payloads) {
      fire("mic-level", payload);
      const heights = barHeights();
      expect(heights).toHaveLength(9);
      for (const height of heights) expect(height >= 3 && height <= 18, String(height)).toBe(true);
    }
    expect(store.useOverlayStore.getState().levels.every(Number.isFinite)).toBe(true);
  });

  it("draws an unknown state as the compact recording card", async () => {
    await openOverlay();
    await show("dancing");
    expect(marks()).toEqual(["compact"]);
    expect(rowKind()).toBe("recording");
  });
});
