export { createModelCatalog, defaultModelFile, languageDetectorFile, modelCatalog } from "./catalog";
export type {
  AccuracyCell,
  CatalogDocument,
  CatalogFile,
  CatalogModel,
  Methodology,
  ModelCatalog,
  ModelResults,
} from "./catalog";
export { joinCatalogModels, modelDownloadState, modelRepoId, useCatalogModels } from "./catalogModels";
export type { CatalogModels, ModelDownloadState } from "./catalogModels";
export { formatModelSize } from "./formatModelSize";
export {
  defaultRecommendedModel,
  isWeakLanguage,
  languageErrorPercent,
  recommend,
  recommendedModelFor,
  recommendedPicks,
  undetectablePreferences,
} from "./grading";
export type { ModelPick, PickRole } from "./grading";
export { baseLanguageCode, canonicalLanguageCode } from "./languageCodes";
export { findModelLanguage, modelSupportsLanguage } from "./modelLanguages";
export type { RecommendationEntry, RecommendationRole } from "./recommend";
export {
  defaultSpokenLanguages,
  formatLanguageList,
  languageDisplayName,
  languageEntry,
  nativeLanguageName,
  searchLanguages,
  sortLanguages,
  spokenLanguageList,
} from "./spokenLanguages";
export type { SpokenLanguage } from "./spokenLanguages";
