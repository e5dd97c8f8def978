import { afterEach, expect, test, vi } from "vitest";
import {
  defaultSpokenLanguages,
  formatLanguageList,
  languageDisplayName,
  languageEntry,
  nativeLanguageName,
  searchLanguages,
  sortLanguages,
  spokenLanguageList,
} from "./spokenLanguages";

afterEach(() => {
  delete window.__NORU_SYSTEM_LANGUAGES__;
});

const codes = (entries: readonly { code: string }[]) => entries.map((entry) => entry.code);

test("the list holds every canonical code the speech models declare, the most declared first", () => {
  const list = codes(spokenLanguageList);
  expect(list).toHaveLength(101);
  expect(list[0]).toBe("en");
  expect(list).toEqual(expect.arrayContaining(["yue", "fil", "nb", "he", "jv"]));
  for (const legacy of ["en-US", "tl", "no", "iw", "jw", "ceb"]) expect(list).not.toContain(legacy);
});

test.each([
  ["de", "en", "German"],
  ["de", "de", "Deutsch"],
  ["nb", "en", "Norwegian"],
  ["yue", "en", "Cantonese"],
  ["de", "not a locale", "German"],
  ["xx", "en", "xx"],
  ["", "en", ""],
])("%j in %j: %j", (code, ui, name) => {
  expect(languageDisplayName(code, ui)).toBe(name);
});

test.each([
  ["de", "Deutsch"],
  ["ru", "Русский"],
  ["fr", "Français"],
  ["nb", "Norsk"],
  ["ja", "日本語"],
  ["xx", "xx"],
])("%s is called %s by its speakers", (code, native) => {
  expect(nativeLanguageName(code)).toBe(native);
});

test.each([
  [["en", "de"], "en", "English and German"],
  [["en", "de"], "de", "Englisch und Deutsch"],
  [["fr"], "en", "French"],
])("%j in %s: %s", (list, ui, text) => {
  expect(formatLanguageList(list, ui)).toBe(text);
});

test("entries and sorting use canonical codes; unknown codes get an entry and go last", () => {
  expect(languageEntry("iw")).toBe(spokenLanguageList.find((entry) => entry.code === "he"));
  expect(languageEntry("xx")).toEqual({ code: "xx", native: "xx" });
  expect(codes(sortLanguages(["xx", "de-DE", "en", "de", "EN-us", "aa"]))).toEqual(["en", "de", "aa", "xx"]);
});

test.each([
  ["mandarin", "zh"],
  ["普通话", "zh"],
  ["粵語", "yue"],
  ["farsi", "fa"],
  ["tagalog", "fil"],
  ["bokmal", "nb"],
  ["ivrit", "he"],
  ["nihongo", "ja"],
  ["  DEUTSCH ", "de"],
  ["yue", "yue"],
])("%j finds %s", (query, code) => {
  expect(codes(searchLanguages(query, "en"))).toContain(code);
});

test("entries that start with the query come before those that contain it", () => {
  const found = codes(searchLanguages("man", "en"));
  expect(found.indexOf("zh")).toBeGreaterThanOrEqual(0);
  expect(found.indexOf("de")).toBeGreaterThan(found.indexOf("zh"));
  const starting = found.slice(0, found.indexOf("de"));
  expect(starting).toContain("zh");
  expect(found.slice(found.indexOf("de"))).not.toContain("zh");
  expect(searchLanguages(" ", "en")).toEqual(spokenLanguageList);
  expect(codes(searchLanguages("fr", "en", [languageEntry("de"), languageEntry("fr")]))).toEqual(["fr"]);
});

test.each([
  ["the system's list as given", { languages: ["de-DE", "en"], chinese_script: null }, "fr-FR", ["de-DE", "en"]],
  ["an empty system list", { languages: [], chinese_script: null }, "fr-FR", ["fr", "en"]],
  ["no system list", undefined, "pt_BR", ["pt", "en"]],
  ["a malformed system list", { languages: "de", chinese_script: null }, "ja-JP", ["ja", "en"]],
  ["an English web view", undefined, "en-GB", ["en"]],
  ["a language no model declares", undefined, "xx-YY", ["en"]],
])("%s", (_, system, viewLanguage, expected) => {
  (window as { __NORU_SYSTEM_LANGUAGES__?: unknown }).__NORU_SYSTEM_LANGUAGES__ = system;
  vi.spyOn(navigator, "language", "get").mockReturnValue(viewLanguage);
  expect(defaultSpokenLanguages()).toEqual(expected);
});
