import { expect, test } from "vitest";
import { baseLanguageCode, canonicalLanguageCode } from "./languageCodes";

test.each([
  ["zh-TW", "zh", "zh"],
  [" EN-us ", "en", "en"],
  ["pt-BR", "pt", "pt"],
  ["tl", "tl", "fil"],
  ["no-NO", "no", "nb"],
  ["iw", "iw", "he"],
  ["JW", "jw", "jv"],
  ["yue", "yue", "yue"],
  ["", "", ""],
])("%j: base %j, canonical %j", (code, base, canonical) => {
  expect(baseLanguageCode(code)).toBe(base);
  expect(canonicalLanguageCode(code)).toBe(canonical);
});

test("a code named like an object member is an ordinary code", () => {
  expect(canonicalLanguageCode("constructor")).toBe("constructor");
});
