import { describe, expect, test, vi } from "vitest";

type Page = typeof import("./onboarding");
let page: Page;

const key = "noru.onboarding";

// The store reads its record when the page starts, so each case starts a new page.
async function startPage(stored?: string): Promise<Page> {
  if (stored !== undefined) localStorage.setItem(key, stored);
  vi.resetModules();
  page = await import("./onboarding");
  return page;
}

const defaults = {
  step: "welcome",
  languages: ["en"],
  script: "zh-Hans",
  modelId: null,
  extraModelId: null,
  downloadId: null,
  welcomeBack: false,
  lessons: { hold: false, tap: false },
  returnTo: null,
  atLogin: true,
};

const recordOf = (state: ReturnType<Page["useOnboardingStore"]["getState"]>) =>
  Object.fromEntries(Object.keys(defaults).map((field) => [field, state[field as keyof typeof defaults]]));

describe("the stored record", () => {
  test.each([
    ["nothing stored", undefined, defaults],
    ["unreadable JSON", "{step:", defaults],
    ["not an object", '["model"]', defaults],
    ["null", "null", defaults],
    [
      "an unknown step, other fields kept",
      JSON.stringify({ step: "finished", languages: ["de", "fr"], modelId: "tiny", atLogin: false }),
      { ...defaults, languages: ["de", "fr"], modelId: "tiny", atLogin: false },
    ],
    [
      "each bad field replaced",
      JSON.stringify({
        step: "try",
        languages: ["de", 3],
        script: "zh-TW",
        modelId: 7,
        downloadId: "d1",
        welcomeBack: "yes",
        lessons: { hold: true },
        returnTo: "model",
        atLogin: null,
      }),
      { ...defaults, step: "try", downloadId: "d1", returnTo: "model" },
    ],
    [
      "every field valid",
      JSON.stringify({ ...defaults, script: "zh-HK", lessons: { hold: true, tap: false }, returnTo: null }),
      { ...defaults, script: "zh-HK", lessons: { hold: true, tap: false } },
    ],
  ])("%s", async (_, stored, expected) => {
    await startPage(stored);
    expect(recordOf(page.useOnboardingStore.getState())).toEqual(expected);
  });

  test("storage that throws reads as the defaults and writing to it is ignored", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await startPage();
    expect(recordOf(page.useOnboardingStore.getState())).toEqual(defaults);
    page.useOnboardingStore.getState().set({ step: "model" });
    expect(page.useOnboardingStore.getState().step).toBe("model");
  });
});

test("each change is stored in field order, except in a preview", async () => {
  await startPage();
  const store = page.useOnboardingStore;
  store.getState().set({ step: "demo", modelId: "tiny" });
  store.getState().setLessons({ tap: true });
  expect(localStorage.getItem(key)).toBe(
    JSON.stringify({ ...defaults, step: "demo", modelId: "tiny", lessons: { hold: false, tap: true } }),
  );
  const stored = localStorage.getItem(key);

  store.getState().set({ preview: true, downloadFailed: true });
  store.getState().set({ step: "try" });
  expect(localStorage.getItem(key)).toBe(stored);

  store.getState().reset();
  expect(store.getState()).toMatchObject({ ...defaults, preview: true, downloadFailed: false });
  store.getState().set({ preview: false });
  store.getState().reset();
  expect(store.getState()).toMatchObject({ step: "demo", modelId: "tiny" });
});

test("replaced defaults fill the fields the record lacks", async () => {
  await startPage(JSON.stringify({ step: "model" }));
  page.setOnboardingDefaults({ defaultSpokenLanguages: () => ["ja", "en"], suggestedChineseScript: () => "zh-HK" });
  expect(page.useOnboardingStore.getState()).toMatchObject({ step: "model", languages: ["ja", "en"], script: "zh-HK" });
});

describe("the suggested Chinese script", () => {
  test.each([
    ["the system's simplified", "simplified", "zh-TW", "zh-Hans"],
    ["the system's Taiwan", "traditional_tw", "en-US", "zh-Hant"],
    ["the system's Hong Kong", "traditional_hk", "zh-CN", "zh-HK"],
    ["none, a Macau tag", null, "zh-MO", "zh-HK"],
    ["none, a Hong Kong tag", null, "en-HK", "zh-HK"],
    ["none, a Taiwan tag", null, "zh-TW", "zh-Hant"],
    ["none, a Hant tag", null, "zh-Hant", "zh-Hant"],
    ["none, any other tag", null, "de-DE", "zh-Hans"],
  ])("%s", async (_, system, tag, expected) => {
    window.__NORU_SYSTEM_LANGUAGES__ = { languages: ["en"], chinese_script: system as never };
    vi.spyOn(navigator, "language", "get").mockReturnValue(tag);
    try {
      await startPage();
      expect(page.suggestedChineseScript()).toBe(expected);
      expect(page.useOnboardingStore.getState().script).toBe(expected);
    } finally {
      delete window.__NORU_SYSTEM_LANGUAGES__;
    }
  });
});
