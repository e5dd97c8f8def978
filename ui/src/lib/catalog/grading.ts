// The recommendation and the language tests over the shipped catalog, as the screens use them.
import { modelCatalog } from "./catalog";
import type { CatalogModel } from "./catalog";
import { canonicalLanguageCode } from "./languageCodes";
import { modelSupportsLanguage, undetectableIn } from "./modelLanguages";
import type { RecommendationEntry } from "./recommend";

export type PickRole = "pick" | "faster" | "accurate";
export type ModelPick = { model: CatalogModel; role: PickRole };

export function undetectablePreferences(model: CatalogModel, languages: readonly string[]): string[] {
  return undetectableIn(modelCatalog.detectorLanguages, model, languages);
}

export function recommend(languages: readonly string[]): RecommendationEntry[] {
  return modelCatalog.recommend(languages);
}

export function languageErrorPercent(model: CatalogModel, code: string): number | undefined {
  const results = Object.hasOwn(modelCatalog.data.results, model.id) ? modelCatalog.data.results[model.id] : undefined;
  const canonical = canonicalLanguageCode(code);
  return results && Object.hasOwn(results.accuracy, canonical) ? results.accuracy[canonical].error : undefined;
}

// No curated model serves the language below the usable error, or none was measured in it.
export function isWeakLanguage(code: string): boolean {
  let smallest = Infinity;
  for (const model of modelCatalog.curatedModels) {
    if (!modelSupportsLanguage(model, code)) continue;
    const error = languageErrorPercent(model, code);
    if (error !== undefined && error < smallest) smallest = error;
  }
  return smallest >= modelCatalog.methodology.maxLanguageErrorPercent;
}

const pickOrder: PickRole[] = ["pick", "faster", "accurate"];

export function recommendedPicks(
  languages: readonly string[],
  isOffered: (model: CatalogModel) => boolean,
): ModelPick[] {
  return recommend(languages)
    .filter((entry) => isOffered(entry.model))
    .map((entry): ModelPick => {
      const role = entry.roles.includes("best") ? "pick" : entry.roles.includes("fast") ? "faster" : "accurate";
      return { model: entry.model, role };
    })
    .sort((a, b) => pickOrder.indexOf(a.role) - pickOrder.indexOf(b.role));
}

export function recommendedModelFor(languages: readonly string[]): CatalogModel | undefined {
  const entries = recommend(languages);
  return (entries.find((entry) => entry.roles.includes("best")) ?? entries[0])?.model;
}

// The model that the onboarding and the Models section offer for the user's languages.
export function defaultRecommendedModel(languages: readonly string[]): CatalogModel | undefined {
  const wanted = languages.length > 0 ? languages : ["en"];
  return recommendedModelFor(wanted) ?? recommendedModelFor([wanted[0]]) ?? recommendedModelFor(["en"]);
}
