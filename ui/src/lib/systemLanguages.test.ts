import { afterEach, expect, test } from "vitest";
import { readSystemLanguages } from "./systemLanguages";

afterEach(() => {
  delete window.__NORU_SYSTEM_LANGUAGES__;
});

test.each([
  ["missing", undefined, null],
  ["a text", "en", null],
  ["languages not texts", { languages: ["en", 1], chinese_script: null }, null],
  ["no languages", { chinese_script: null }, null],
  ["an unknown script", { languages: ["zh"], chinese_script: "zh-Hant" }, null],
  ["no script", { languages: ["zh"] }, null],
  ["valid", { languages: ["zh-TW", "en"], chinese_script: "traditional_tw" }, { languages: ["zh-TW", "en"], chinese_script: "traditional_tw" }],
  ["valid without Chinese", { languages: [], chinese_script: null }, { languages: [], chinese_script: null }],
])("%s", (_, value, expected) => {
  (window as { __NORU_SYSTEM_LANGUAGES__?: unknown }).__NORU_SYSTEM_LANGUAGES__ = value;
  expect(readSystemLanguages()).toEqual(expected);
});
