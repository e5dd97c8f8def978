// What a catalog model declares about languages, compared by canonical code.
import type { CatalogModel } from "./catalog";
import { canonicalLanguageCode } from "./languageCodes";

// The model's own entry: the exact code (ignoring case) first, else the first entry of the same
// canonical language.
export function findModelLanguage(model: CatalogModel, code: string): string | undefined {
  const wanted = code.trim().toLowerCase();
  const exact = model.languages.find((own) => own.toLowerCase() === wanted);
  if (exact !== undefined) return exact;
  const canonical = canonicalLanguageCode(code);
  return model.languages.find((own) => canonicalLanguageCode(own) === canonical);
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
  if (new Set(model.languages.map(canonicalLanguageCode)).size <= 1) return [];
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
