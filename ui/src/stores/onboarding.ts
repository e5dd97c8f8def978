// The onboarding progress, kept in local storage so that a restart resumes where the user was.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { defaultSpokenLanguages } from "../lib/catalog/spokenLanguages";
import { readSystemLanguages } from "../lib/systemLanguages";
import { isRecord, isStringArray } from "./guards";

export const onboardingSteps = ["welcome", "permissions", "model", "demo", "try", "done"] as const;
export type OnboardingStep = (typeof onboardingSteps)[number];

export const chineseScripts = ["zh-Hans", "zh-Hant", "zh-HK"] as const;
export type OnboardingChineseScript = (typeof chineseScripts)[number];

export type OnboardingLessons = { hold: boolean; tap: boolean };

// The stored record; its fields are written in this order.
export type OnboardingRecord = {
  step: OnboardingStep;
  languages: string[];
  script: OnboardingChineseScript;
  modelId: string | null;
  extraModelId: string | null;
  downloadId: string | null;
  welcomeBack: boolean;
  lessons: OnboardingLessons;
  returnTo: OnboardingStep | null;
  atLogin: boolean;
};

export type OnboardingState = OnboardingRecord & {
  // While the Debug section previews onboarding nothing is stored.
  preview: boolean;
  downloadFailed: boolean;
  set: (fields: Partial<OnboardingRecord & { preview: boolean; downloadFailed: boolean }>) => void;
  setLessons: (lessons: Partial<OnboardingLessons>) => void;
  reset: () => void;
};

export type OnboardingDefaults = {
  defaultSpokenLanguages: () => string[];
  suggestedChineseScript: () => OnboardingChineseScript;
};

export const onboardingStorageKey = "noru.onboarding";

const scriptOfSetting: Record<string, OnboardingChineseScript> = {
  simplified: "zh-Hans",
  traditional_tw: "zh-Hant",
  traditional_hk: "zh-HK",
};

// The system's Chinese script, else a guess from the web view's language tag.
export function suggestedChineseScript(): OnboardingChineseScript {
  const system = readSystemLanguages()?.chinese_script;
  if (system && Object.hasOwn(scriptOfSetting, system)) return scriptOfSetting[system];
  const tag = (typeof navigator === "undefined" ? "" : (navigator.language ?? "")).toLowerCase();
  if (tag.includes("hk") || tag.includes("mo")) return "zh-HK";
  if (tag.includes("tw") || tag.includes("hant")) return "zh-Hant";
  return "zh-Hans";
}

let defaults: OnboardingDefaults = {
  defaultSpokenLanguages,
  suggestedChineseScript,
};

function defaultRecord(): OnboardingRecord {
  return {
    step: "welcome",
    languages: defaults.defaultSpokenLanguages(),
    script: defaults.suggestedChineseScript(),
    modelId: null,
    extraModelId: null,
    downloadId: null,
    welcomeBack: false,
    lessons: { hold: false, tap: false },
    returnTo: null,
    atLogin: true,
  };
}

const isOneOf =
  <T extends string>(values: readonly T[]) =>
  (value: unknown): value is T =>
    values.includes(value as T);
const isStep = isOneOf(onboardingSteps);
const isScript = isOneOf(chineseScripts);
const isTextOrNull = (value: unknown): value is string | null => value === null || typeof value === "string";
const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
const isLessons = (value: unknown): value is OnboardingLessons =>
  isRecord(value) && isBoolean(value.hold) && isBoolean(value.tap);

// Each field that fails its test takes its default; anything but a JSON object gives all
// defaults, as does storage that cannot be read.
export function readOnboardingRecord(): OnboardingRecord {
  const record = defaultRecord();
  let stored: unknown;
  try {
    const text = localStorage.getItem(onboardingStorageKey);
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return record;
  }
  if (!isRecord(stored)) return record;
  if (isStep(stored.step)) record.step = stored.step;
  if (isStringArray(stored.languages)) record.languages = stored.languages;
  if (isScript(stored.script)) record.script = stored.script;
  if (isTextOrNull(stored.modelId)) record.modelId = stored.modelId;
  if (isTextOrNull(stored.extraModelId)) record.extraModelId = stored.extraModelId;
  if (isTextOrNull(stored.downloadId)) record.downloadId = stored.downloadId;
  if (isBoolean(stored.welcomeBack)) record.welcomeBack = stored.welcomeBack;
  if (isLessons(stored.lessons)) record.lessons = { hold: stored.lessons.hold, tap: stored.lessons.tap };
  if (stored.returnTo === null || isStep(stored.returnTo)) record.returnTo = stored.returnTo;
  if (isBoolean(stored.atLogin)) record.atLogin = stored.atLogin;
  return record;
}

function recordOf(state: OnboardingState): OnboardingRecord {
  return {
    step: state.step,
    languages: state.languages,
    script: state.script,
    modelId: state.modelId,
    extraModelId: state.extraModelId,
    downloadId: state.downloadId,
    welcomeBack: state.welcomeBack,
    lessons: state.lessons,
    returnTo: state.returnTo,
    atLogin: state.atLogin,
  };
}

function store(state: OnboardingState): void {
  if (state.preview) return;
  try {
    localStorage.setItem(onboardingStorageKey, JSON.stringify(recordOf(state)));
  } catch {
    // Storage may be unavailable; the progress then lasts as long as the page.
  }
}

export const useOnboardingStore = create<OnboardingState>()(
  immer((set, get) => ({
    ...readOnboardingRecord(),
    preview: false,
    downloadFailed: false,

    // Leaving a preview stores nothing either: the preview's state is not the user's progress.
    set: (fields) => {
      const wasPreview = get().preview;
      set((state) => {
        Object.assign(state, fields);
      });
      if (!wasPreview) store(get());
    },

    setLessons: (lessons) => {
      set((state) => {
        Object.assign(state.lessons, lessons);
      });
      store(get());
    },

    reset: () =>
      set((state) => {
        Object.assign(state, state.preview ? defaultRecord() : readOnboardingRecord());
        state.downloadFailed = false;
      }),
  })),
);

// Forgets the stored progress and resets the store from storage, which yields the defaults.
export function clearOnboarding(): void {
  try {
    localStorage.removeItem(onboardingStorageKey);
  } catch {
    // Unavailable storage holds no progress to forget.
  }
  useOnboardingStore.getState().reset();
}

// Replaces the stand-in defaults; the record is read again so that missing fields take the new
// ones (outside a preview, whose state is not stored).
export function setOnboardingDefaults(replacement: Partial<OnboardingDefaults>): void {
  defaults = { ...defaults, ...replacement };
  if (!useOnboardingStore.getState().preview) useOnboardingStore.setState(readOnboardingRecord());
}
