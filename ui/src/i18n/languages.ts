// The interface languages: their names, their order in every language list and their text
// direction, and the mapping of any language tag (settings, operating system) onto one of them.

import { resources } from "./resources";

export type LanguageDirection = "ltr" | "rtl";

export type LanguageMetadata = {
  name: string;
  nativeName: string;
  priority: number;
  direction?: "rtl";
};

export type AvailableLanguage = {
  code: string;
  name: string;
  nativeName: string;
  priority?: number;
};

export const languageMetadata: Record<string, LanguageMetadata> = {
  en: { name: "English", nativeName: "English", priority: 1 },
  zh: { name: "Simplified Chinese", nativeName: "简体中文", priority: 2 },
  "zh-TW": { name: "Traditional Chinese", nativeName: "繁體中文", priority: 3 },
  es: { name: "Spanish", nativeName: "Español", priority: 4 },
  fr: { name: "French", nativeName: "Français", priority: 5 },
  de: { name: "German", nativeName: "Deutsch", priority: 6 },
  ja: { name: "Japanese", nativeName: "日本語", priority: 7 },
  ko: { name: "Korean", nativeName: "한국어", priority: 8 },
  vi: { name: "Vietnamese", nativeName: "Tiếng Việt", priority: 9 },
  pl: { name: "Polish", nativeName: "Polski", priority: 10 },
  it: { name: "Italian", nativeName: "Italiano", priority: 11 },
  ru: { name: "Russian", nativeName: "Русский", priority: 12 },
  uk: { name: "Ukrainian", nativeName: "Українська", priority: 13 },
  pt: { name: "Portuguese", nativeName: "Português", priority: 14 },
  cs: { name: "Czech", nativeName: "Čeština", priority: 15 },
  tr: { name: "Turkish", nativeName: "Türkçe", priority: 16 },
  ar: { name: "Arabic", nativeName: "العربية", priority: 17, direction: "rtl" },
  he: { name: "Hebrew", nativeName: "עברית", priority: 18, direction: "rtl" },
  sv: { name: "Swedish", nativeName: "Svenska", priority: 19 },
  bg: { name: "Bulgarian", nativeName: "Български", priority: 20 },
  nl: { name: "Dutch", nativeName: "Nederlands", priority: 21 },
  ne: { name: "Nepali", nativeName: "नेपाली", priority: 22 },
  hi: { name: "Hindi", nativeName: "हिन्दी", priority: 23 },
  da: { name: "Danish", nativeName: "Dansk", priority: 24 },
  ca: { name: "Catalan", nativeName: "Català", priority: 25 },
  id: { name: "Indonesian", nativeName: "Bahasa Indonesia", priority: 26 },
};

const languageCodes = Object.keys(languageMetadata);

// Entries without a priority go last, by English name.
export function listLanguages(
  codes: readonly string[],
  metadata: Record<string, LanguageMetadata | undefined> = languageMetadata,
): AvailableLanguage[] {
  return codes
    .map((code): AvailableLanguage => {
      const meta = metadata[code];
      if (!meta) {
        console.warn(`Missing metadata for locale "${code}" in languages`);
        return { code, name: code, nativeName: code };
      }
      return { code, name: meta.name, nativeName: meta.nativeName, priority: meta.priority };
    })
    .sort((a, b) => {
      if (a.priority !== undefined && b.priority !== undefined) return a.priority - b.priority;
      if (a.priority !== undefined) return -1;
      if (b.priority !== undefined) return 1;
      return a.name.localeCompare(b.name);
    });
}

export const availableLanguages: AvailableLanguage[] = listLanguages(Object.keys(resources));

export function resolveLanguageCode(code: string | null | undefined): string | undefined {
  if (!code) return undefined;
  const normalised = code.toLowerCase().replaceAll("_", "-");
  const parts = normalised.split("-");
  const base = parts[0];
  const byLowerCode = (candidate: string) =>
    languageCodes.find((known) => known.toLowerCase() === candidate);

  const exact = byLowerCode(normalised);
  if (exact) return exact;

  const hant = parts.includes("hant");
  const hans = parts.includes("hans");
  const traditionalRegion = parts.some((part) => part === "tw" || part === "hk" || part === "mo");
  let candidate = base;
  if (base === "zh" && (hant || (traditionalRegion && !hans))) candidate = "zh-tw";
  else if (base === "yue") candidate = hans ? "zh" : "zh-tw";
  return byLowerCode(candidate);
}

export function getLanguageDirection(code: string): LanguageDirection {
  const primary = code.split("-")[0].toLowerCase();
  return languageMetadata[primary]?.direction === "rtl" ? "rtl" : "ltr";
}

export function applyLanguageDirection(code: string): void {
  const root = document.documentElement;
  root.dir = getLanguageDirection(code);
  root.lang = code;
}

// The characters that the CJK subset font draws: a native name holding one of them is set in it.
const cjkScript = /[\p{Script=Han}\p{Script=Hangul}\p{Script=Hiragana}\p{Script=Katakana}]/u;

export function hasCjkCharacters(text: string): boolean {
  return cjkScript.test(text);
}
