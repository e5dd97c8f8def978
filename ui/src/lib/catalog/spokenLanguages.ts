// The languages a user can say they speak: every language some speech model declares, named by
// the platform's locale data.
import { readSystemLanguages } from "../systemLanguages";
import { modelCatalog } from "./catalog";
import { canonicalLanguageCode } from "./languageCodes";

export type SpokenLanguage = { readonly code: string; readonly native: string };

const displayNamesByLocale = new Map<string, Intl.DisplayNames | null>();

function displayNames(locale: string): Intl.DisplayNames | null {
  let names = displayNamesByLocale.get(locale);
  if (names === undefined) {
    try {
      // A locale the platform has no data for would silently get the default locale's names.
      names =
        Intl.DisplayNames.supportedLocalesOf([locale]).length > 0
          ? new Intl.DisplayNames([locale], { type: "language", fallback: "none" })
          : null;
    } catch {
      names = null;
    }
    displayNamesByLocale.set(locale, names);
  }
  return names;
}

function nameIn(locale: string, code: string): string | undefined {
  try {
    return displayNames(locale)?.of(code) || undefined;
  } catch {
    return undefined;
  }
}

export function languageDisplayName(code: string, uiLanguage: string): string {
  // The platform knows Norwegian Bokmål best under the macro-language's code.
  const lookup = code === "nb" ? "no" : code;
  return nameIn(uiLanguage, lookup) ?? nameIn("en", lookup) ?? code;
}

const casedScripts = /^[\p{Script=Latin}\p{Script=Cyrillic}\p{Script=Greek}\p{Script=Armenian}]/u;

function upperCaseIn(locale: string, text: string): string {
  try {
    return text.toLocaleUpperCase(locale);
  } catch {
    return text.toUpperCase();
  }
}

export function nativeLanguageName(code: string): string {
  const name = languageDisplayName(code, code);
  // A code standing in for a missing name stays as it is.
  if (name === code || !casedScripts.test(name)) return name;
  const [first] = name;
  return upperCaseIn(code, first) + name.slice(first.length);
}

export function formatLanguageList(codes: readonly string[], uiLanguage: string): string {
  const names = codes.map((code) => languageDisplayName(code, uiLanguage));
  let format: Intl.ListFormat;
  try {
    format = new Intl.ListFormat(uiLanguage, { type: "conjunction" });
  } catch {
    format = new Intl.ListFormat("en", { type: "conjunction" });
  }
  return format.format(names);
}

const englishName = (code: string) => languageDisplayName(code, "en");
const byEnglishName = (a: string, b: string) => englishName(a).localeCompare(englishName(b), "en");

function entryOf(code: string): SpokenLanguage {
  return Object.freeze({ code, native: nativeLanguageName(code) });
}

// Languages that more models declare come first.
function buildSpokenLanguageList(): readonly SpokenLanguage[] {
  const counts = new Map<string, number>();
  for (const model of modelCatalog.models) {
    if (model.role !== "asr") continue;
    for (const code of new Set(model.languages.map(canonicalLanguageCode))) {
      counts.set(code, (counts.get(code) ?? 0) + 1);
    }
  }
  const codes = [...counts.keys()].sort((a, b) => counts.get(b)! - counts.get(a)! || byEnglishName(a, b));
  return Object.freeze(codes.map(entryOf));
}

export const spokenLanguageList = buildSpokenLanguageList();

const listPlace = new Map(spokenLanguageList.map((entry, index) => [entry.code, index]));

export function languageEntry(code: string): SpokenLanguage {
  const canonical = canonicalLanguageCode(code);
  const place = listPlace.get(canonical);
  return place === undefined ? entryOf(canonical) : spokenLanguageList[place];
}

export function sortLanguages(codes: readonly string[]): SpokenLanguage[] {
  const distinct = [...new Set(codes.map(canonicalLanguageCode))];
  const place = (code: string) => listPlace.get(code) ?? Infinity;
  return distinct
    .sort((a, b) => (place(a) === place(b) ? byEnglishName(a, b) : place(a) < place(b) ? -1 : 1))
    .map(languageEntry);
}

const searchAliases: Record<string, readonly string[]> = {
  zh: ["chinese", "mandarin", "putonghua", "guoyu", "普通话", "國語", "汉语", "華語", "中文"],
  yue: ["cantonese", "广东话", "廣東話", "粤语", "粵語"],
  fa: ["farsi"],
  fil: ["tagalog", "pilipino"],
  nb: ["norwegian", "bokmål", "bokmal"],
  ms: ["malaysian", "melayu"],
  id: ["indonesian", "bahasa"],
  he: ["ivrit"],
  hi: ["hindustani"],
  ja: ["nihongo"],
  ko: ["hangul", "hangugeo"],
};

// Entries with a name that starts with the query come before those that only contain it.
export function searchLanguages(
  query: string,
  uiLanguage: string,
  list: readonly SpokenLanguage[] = spokenLanguageList,
): SpokenLanguage[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return [...list];
  const starting: SpokenLanguage[] = [];
  const containing: SpokenLanguage[] = [];
  for (const entry of list) {
    const texts = [
      entry.native,
      languageDisplayName(entry.code, uiLanguage),
      englishName(entry.code),
      entry.code,
      ...(Object.hasOwn(searchAliases, entry.code) ? searchAliases[entry.code] : []),
    ].map((text) => text.toLowerCase());
    if (texts.some((text) => text.startsWith(wanted))) starting.push(entry);
    else if (texts.some((text) => text.includes(wanted))) containing.push(entry);
  }
  return [...starting, ...containing];
}

// The system's languages as given; without them, the web view's language and English.
export function defaultSpokenLanguages(): string[] {
  const system = readSystemLanguages();
  if (system && system.languages.length > 0) return system.languages;
  const viewLanguage = typeof navigator === "undefined" ? "" : (navigator.language ?? "");
  const code = canonicalLanguageCode(viewLanguage.split("_")[0]);
  return code !== "en" && listPlace.has(code) ? [code, "en"] : ["en"];
}
