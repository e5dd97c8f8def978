import { expect, test } from "vitest";
import { downloadPercent, downloadSizes, downloadSpeed, remainingTime } from "./downloadTexts";

test.each([
  [0, 0],
  [0.123, 12],
  [0.995, 99],
  [1, 99],
])("a download at %f reads %i percent", (progress, percent) => {
  expect(downloadPercent(progress)).toBe(percent);
});

test.each([
  ["a known total", { downloaded: 524_288, total: 2_097_152 }, { done: "0.5 MB", total: "2.0 MB" }],
  ["no total yet: the registry size", { downloaded: 0, total: 0 }, { done: "0.0 MB", total: "640 MB" }],
])("sizes with %s", (_, state, sizes) => {
  expect(downloadSizes(state, { size_mb: 640 })).toEqual(sizes);
});

test.each([
  [undefined, undefined],
  [0.2, "1 sec"],
  [59.2, "60 sec"],
  [60, "1 min"],
  [61, "2 min"],
])("%s seconds left read %s", (seconds, text) => {
  expect(remainingTime(seconds, "en")).toBe(text);
});

test("speed in megabytes a second with one decimal", () => {
  expect(downloadSpeed(1_572_864)).toBe("1.5 MB/s");
});
