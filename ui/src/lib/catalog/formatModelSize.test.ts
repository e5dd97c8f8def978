import { expect, test } from "vitest";
import { languageDetectorFile } from "./catalog";
import { formatModelSize } from "./formatModelSize";

test.each([
  [45_299_872 / 1_048_576, "43.2 MB"],
  [99.94, "99.9 MB"],
  [100, "100 MB"],
  [512.4, "512 MB"],
  [1024, "1.0 GB"],
  [9.5 * 1024, "9.5 GB"],
  [12_288, "12 GB"],
  [0, "Unknown size"],
  [-1, "Unknown size"],
  [Number.NaN, "Unknown size"],
  [Number.POSITIVE_INFINITY, "Unknown size"],
  [undefined, "Unknown size"],
  [null, "Unknown size"],
])("%s megabytes: %s", (megabytes, text) => {
  expect(formatModelSize(megabytes)).toBe(text);
});

test("the language detector's download reads 43.2 MB", () => {
  expect(formatModelSize(languageDetectorFile.size / 1_048_576)).toBe("43.2 MB");
});
