import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DemoMode, DemoPicture } from "./cycle";
import { useDemoAnimation } from "./useDemoAnimation";

const sampleFor = (mode: DemoMode) => ({ text: `${mode} text`, lang: "en" });

function reducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduce && query.includes("reduce"), media: query }));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const shown = ({ mode, phrase, pointer, clicks, focused, keysDown, pill, text }: DemoPicture) => ({
  mode,
  phrase,
  pointer,
  clicks,
  focused,
  keysDown,
  pill,
  text: text?.text ?? null,
});

const rest = { phrase: 0, pointer: "rest", focused: false, keysDown: false, pill: "hidden", text: null } as const;

test("the hold and tap cycles run their steps at their times, then alternate", () => {
  reducedMotion(false);
  const { result } = renderHook(() => useDemoAnimation(sampleFor));
  // [ms since the previous row, what the picture shows then]
  const rows: [number, Partial<ReturnType<typeof shown>>][] = [
    [0, { mode: "hold", ...rest, clicks: 0 }],
    [299, { pointer: "rest" }],
    [1, { pointer: "field", focused: false }],
    [900, { pointer: "field", focused: true, clicks: 1 }],
    [1200, { keysDown: true, pill: "rec", phrase: 1, pointer: "gone" }],
    [2000, { keysDown: false, pill: "work", phrase: 2 }],
    [800, { pill: "hidden", text: "hold text" }],
    [1999, { mode: "hold", text: "hold text" }],
    [1, { mode: "tap", ...rest, clicks: 1 }],
    [2400, { keysDown: true, pill: "rec", phrase: 1 }],
    [180, { keysDown: false, pill: "rec", phrase: 1 }],
    [2820, { keysDown: true, pill: "rec" }],
    [180, { keysDown: false, pill: "work", phrase: 2 }],
    [600, { pill: "hidden", text: "tap text", clicks: 2 }],
    [2000, { mode: "hold", ...rest }],
  ];
  rows.forEach(([ms, want], row) => {
    act(() => vi.advanceTimersByTime(ms));
    expect({ row, ...shown(result.current.picture) }).toMatchObject({ row, ...want });
  });
});

test("with reduced motion each cycle shows its still picture at once, and the next follows after 5,000 ms", () => {
  reducedMotion(true);
  const { result } = renderHook(() => useDemoAnimation(sampleFor));
  const holdStill = { mode: "hold", keysDown: true, pill: "rec", phrase: 1, pointer: "field", clicks: 0, text: null };
  expect(result.current.still).toBe(true);
  expect(shown(result.current.picture)).toMatchObject(holdStill);
  act(() => vi.advanceTimersByTime(4999));
  expect(shown(result.current.picture)).toMatchObject(holdStill);
  act(() => vi.advanceTimersByTime(1));
  expect(shown(result.current.picture)).toMatchObject({ mode: "tap", keysDown: false, pill: "rec", phrase: 1, clicks: 0 });
  act(() => vi.advanceTimersByTime(5000));
  expect(shown(result.current.picture)).toMatchObject(holdStill);
});

test("a pause shows the current mode's first picture until a restart", () => {
  reducedMotion(false);
  const { result } = renderHook(() => useDemoAnimation(sampleFor));
  act(() => vi.advanceTimersByTime(7200 + 2500));
  act(() => result.current.pause());
  expect(shown(result.current.picture)).toMatchObject({ mode: "tap", ...rest });
  act(() => vi.advanceTimersByTime(20000));
  expect(shown(result.current.picture)).toMatchObject({ mode: "tap", ...rest });
  act(() => result.current.restart("hold"));
  act(() => vi.advanceTimersByTime(2400));
  expect(shown(result.current.picture)).toMatchObject({ mode: "hold", keysDown: true });
});
