import { afterEach, describe, expect, test, vi } from "vitest";
import { answer, refuse, shell } from "../testing/bridge";
import i18n, { getNoticeText, noticeTexts, syncLanguageFromSettings } from "./index";
import {
  availableLanguages,
  getLanguageDirection,
  hasCjkCharacters,
  languageMetadata,
  listLanguages,
  resolveLanguageCode,
} from "./languages";
import { resources } from "./resources";

afterEach(async () => {
  await i18n.changeLanguage("en");
});

test.each([
  ["zh-Hant-HK", "zh-TW"],
  ["zh_CN", "zh"],
  ["zh-HK", "zh-TW"],
  ["zh-MO", "zh-TW"],
  ["zh-Hans-HK", "zh"],
  ["zh-SG", "zh"],
  ["zh", "zh"],
  ["yue", "zh-TW"],
  ["yue-Hans", "zh"],
  ["ZH-tw", "zh-TW"],
  ["pt-BR", "pt"],
  ["en_US", "en"],
  ["he-IL", "he"],
  ["nb", undefined],
  ["", undefined],
  [null, undefined],
  [undefined, undefined],
])("resolveLanguageCode(%j) is %j", (code, want) => {
  expect(resolveLanguageCode(code)).toBe(want);
});

test.each([
  ["ar", "rtl"],
  ["ar-EG", "rtl"],
  ["HE", "rtl"],
  ["en", "ltr"],
  ["zh-TW", "ltr"],
])("getLanguageDirection(%s) is %s", (code, want) => {
  expect(getLanguageDirection(code)).toBe(want);
});

describe("the start-up language", () => {
  test.each([
    // [app_language, OS locale, expected language, expected dir]
    ["pt-BR", "de-DE", "pt", "ltr"],
    ["nb", "de-DE", "en", "ltr"],
    ["", "he-IL", "he", "rtl"],
    [undefined, "zh-Hant-TW", "zh-TW", "ltr"],
    ["", "xx", "en", "ltr"],
  ])("app_language %j on a %s system gives %s", async (setting, locale, want, dir) => {
    answer("get_app_settings", setting === undefined ? {} : { app_language: setting });
    shell.locale = locale;
    await syncLanguageFromSettings();
    expect(i18n.language).toBe(want);
    expect(document.documentElement.dir).toBe(dir);
    expect(document.documentElement.lang).toBe(want);
  });

  test("a refused settings read falls back to the system locale", async () => {
    refuse("get_app_settings", "store unreadable");
    shell.locale = "fr-CA";
    await syncLanguageFromSettings();
    expect(i18n.language).toBe("fr");
  });

  test("a thrown failure is logged and keeps the language", async () => {
    await i18n.changeLanguage("de");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncLanguageFromSettings(); // get_app_settings is unscripted: the call throws
    expect(i18n.language).toBe("de");
    expect(warn).toHaveBeenCalledWith("Failed to sync language from settings:", expect.any(Error));
  });
});

test("switching to Arabic and back sets dir and lang on the root element", async () => {
  await i18n.changeLanguage("ar");
  expect([document.documentElement.dir, document.documentElement.lang]).toEqual(["rtl", "ar"]);
  await i18n.changeLanguage("en");
  expect([document.documentElement.dir, document.documentElement.lang]).toEqual(["ltr", "en"]);
});

describe("lookup", () => {
  test.each([
    // Arabic asks for "few" at 3, which no locale holds: English's "other" answers.
    [3, resources.en.translation.languagePicker.alreadyAdded_other],
    [1, resources.ar.translation.languagePicker.alreadyAdded_one],
  ])("an Arabic plural key at count %i", async (count, form) => {
    await i18n.changeLanguage("ar");
    expect(i18n.t("languagePicker.alreadyAdded", { count, languages: "X" })).toBe(
      form.replace("{{languages}}", "X"),
    );
  });

  test("a key missing from Traditional Chinese comes from Simplified Chinese, then English", async () => {
    i18n.addResource("zh", "translation", "probe.onlyZh", "简体");
    i18n.addResource("en", "translation", "probe.onlyEn", "english");
    await i18n.changeLanguage("zh-TW");
    expect(i18n.t("probe.onlyZh")).toBe("简体");
    expect(i18n.t("probe.onlyEn")).toBe("english");
    expect(i18n.t("probe.nowhere")).toBe("probe.nowhere");
  });

  test("a key missing from any other language comes from English, not from Chinese", async () => {
    i18n.addResource("zh", "translation", "probe.onlyZh", "简体");
    i18n.addResource("en", "translation", "probe.onlyEn", "english");
    await i18n.changeLanguage("de");
    expect(i18n.t("probe.onlyEn")).toBe("english");
    expect(i18n.t("probe.onlyZh")).toBe("probe.onlyZh");
  });

  test("interpolated values are inserted unescaped", () => {
    expect(i18n.t("common.resetSetting", { setting: "<b>&" })).toBe("Reset <b>& to default");
  });
});

describe("notice texts", () => {
  test("every code has a title and its explanation in English", () => {
    const t = i18n.getFixedT("en");
    for (const [code, text] of Object.entries(noticeTexts)) {
      expect(i18n.exists(text.titleKey, { lng: "en" }), code).toBe(true);
      if (text.explanation) expect(text.explanation(t), code).not.toMatch(/^errors\./);
    }
  });

  test.each([
    ["TranscriptionFailed", "Transcription Failed", undefined],
    ["FileTranscriptionFailed", "File Transcription Failed", undefined],
    [
      "MicPermissionDenied",
      "Microphone Access Denied",
      "Enable microphone access in Settings → Privacy & security → Microphone (including desktop app access).",
    ],
    [
      "NoMicrophone",
      "No Microphone Found",
      "No audio input device was detected. Please connect a microphone or headset and try again.",
    ],
  ])("%s", (code, title, explanation) => {
    const text = getNoticeText(code)!;
    expect(i18n.t(text.titleKey)).toBe(title);
    expect(text.explanation?.(i18n.t)).toBe(explanation);
  });

  test.each(["Unknown", "toString", ""])("an unknown code %j gives nothing", (code) => {
    expect(getNoticeText(code)).toBeUndefined();
  });
});

describe("languages", () => {
  test("every locale is listed once, in priority order, with its metadata", () => {
    expect(availableLanguages.map((l) => l.code)).toEqual(Object.keys(languageMetadata));
    expect(availableLanguages[2]).toEqual({
      code: "zh-TW",
      name: "Traditional Chinese",
      nativeName: "繁體中文",
      priority: 3,
    });
  });

  test("a locale without metadata is listed last under its code, with a warning", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const meta = { b: { name: "Bee", nativeName: "B", priority: 2 }, a: undefined, c: undefined };
    expect(listLanguages(["c", "a", "b"], meta).map((l) => l.code)).toEqual(["b", "a", "c"]);
    expect(warn).toHaveBeenCalledWith('Missing metadata for locale "a" in languages');
  });

  test("exactly the Chinese, Japanese and Korean native names need the CJK font", () => {
    const cjk = availableLanguages.filter((l) => hasCjkCharacters(l.nativeName)).map((l) => l.code);
    expect(cjk).toEqual(["zh", "zh-TW", "ja", "ko"]);
  });
});
