// What a catalog model declares about languages, compared by canonical code.
import type { CatalogModel } from "./catalog";
import { canonicalLanguageCode } from "./languageCodes";

type LanguageIndex = { exact: Map<string, string>; canonical: Map<string, string> };

// Catalog records never change, so each model's index is made once.
const indexes = new WeakMap<CatalogModel, LanguageIndex>();

function indexOf(model: CatalogModel): LanguageIndex {
  let index = indexes.get(model);
  if (!index) {
    index = { exact: new Map(), canonical: new Map() };
    for (const own of model.languages) {
      const lower = own.toLowerCase();
      const canonical = canonicalLanguageCode(own);
      if (!index.exact.has(lower)) index.exact.set(lower, own);
      if (!index.canonical.has(canonical)) index.canonical.set(canonical, own);
    }
    indexes.set(model, index);
  }
  return index;
}

// The model's own entry: the exact code (ignoring case) first, else the first entry of the same
// canonical language.
export function findModelLanguage(model: CatalogModel, code: string): string | undefined {
  const index = indexOf(model);
  return index.exact.get(code.trim().toLowerCase()) ?? index.canonical.get(canonicalLanguageCode(code));
}

export function modelSupportsLanguage(model: CatalogModel, code: string): boolean {
  return findModelLanguage(model, code) !== undefined;
}

// The model's entries for the given languages that neither the model nor the language detector
// can tell apart from its other languages; empty for a model that needs no detector.
export function undetectableIn(
  detectorLanguages: ReadonlyMap<string, string>,
  model: CatalogModel,
  languages: readonly string[],
): string[] {
  if (model.capabilities.languageDetection) return [];
  if (indexOf(model).canonical.size <= 1) return [];
  const seen = new Set<string>();
  const found: string[] = [];
  for (const language of languages) {
    const canonical = canonicalLanguageCode(language);
    if (seen.has(canonical)) continue;
    seen.add(canonical);
    const own = findModelLanguage(model, language);
    if (own !== undefined && !detectorLanguages.has(canonicalLanguageCode(own))) found.push(own);
  }
  return found;
}
