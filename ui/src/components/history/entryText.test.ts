import { expect, test } from "vitest";
import { formatEntryDate, formatPlaybackTime, playbackFill } from "./entryText";

test.each([
  [0, 0, 0],
  [3, Number.NaN, 0],
  [3, Number.POSITIVE_INFINITY, 0],
  [5, 20, 25],
  [19.95, 20, 100],
  [-1, 20, 0],
  [25, 20, 100],
])("%s s of %s s fill %s%%", (elapsed, duration, want) => {
  expect(playbackFill(elapsed, duration)).toBe(want);
});

test.each([
  [Number.NaN, "0:00"],
  [Number.POSITIVE_INFINITY, "0:00"],
  [9.99, "0:09"],
  [65, "1:05"],
  [3600, "60:00"],
])("%s s is written %s", (seconds, want) => {
  expect(formatPlaybackTime(seconds)).toBe(want);
});

test("a date in the UI language, or the raw value when it is no time", () => {
  // Mid-November 2023 in every time zone.
  expect(formatEntryDate(1_700_000_000, "en")).toMatch(/November 1[45], 2023/);
  expect(formatEntryDate(1_700_000_000, "de")).toMatch(/1[45]\. November 2023/);
  expect(formatEntryDate(1e20, "en")).toBe("100000000000000000000");
});
