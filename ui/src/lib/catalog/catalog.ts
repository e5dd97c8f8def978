// The model catalog that the core embeds, carried by the page itself so that the recommendation
// needs no round trip; built once at load and never changed.
import catalogDocument from "../../../../src/catalog/catalog.json";
import { canonicalLanguageCode } from "./languageCodes";
import { recommendFrom } from "./recommend";
import type { RecommendationEntry } from "./recommend";

export type CatalogFile = { filename: string; size: number; sha256: string };

export type CatalogModel = {
  id: string;
  name: string;
  description: string;
  repository: string;
  revision: string;
  previousRevisions: string[];
  license: string;
  family: string;
  parameters: string;
  languages: string[];
  capabilities: { streaming: boolean; translate: boolean; languageDetection: boolean; timestamps: boolean };
  quant: string;
  role: "asr" | "diarize" | "langid" | "vad";
  curated: boolean;
  minEngine: string;
  files: Record<string, CatalogFile>;
};

export type AccuracyCell = { error: number; ciLower: number };

export type ModelResults = {
  accuracy: Record<string, AccuracyCell>;
  performance: { accelerated?: number | null; cpu?: number | null };
};

export type Methodology = {
  dictationSeconds: number;
  freeWaitSeconds: number;
  waitWeight: number;
  overallMaxWaitSeconds: number;
  maxLanguageErrorPercent: number;
  noteMinErrorPercent: number;
  experimentalMaxErrorPercent: number;
  fastCpuMaxWaitSeconds: number;
  accurateMaxWaitSeconds: number;
};

export type CatalogDocument = {
  schema: number;
  kelvanoCpp: string;
  methodology: Methodology;
  benchmarks: unknown;
  languageDetector: string;
  models: CatalogModel[];
  results: Record<string, ModelResults>;
};

export type ModelCatalog = {
  readonly data: CatalogDocument;
  readonly kelvanoCpp: string;
  readonly methodology: Methodology;
  readonly models: readonly CatalogModel[];
  readonly curatedModels: readonly CatalogModel[];
  readonly languageDetectionModel: CatalogModel;
  // Canonical code of each language the detector knows, mapped to the detector's own code.
  readonly detectorLanguages: ReadonlyMap<string, string>;
  readonly recommend: (languages: readonly string[]) => RecommendationEntry[];
};

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

export function createModelCatalog(data: CatalogDocument): ModelCatalog {
  const languageDetectionModel = data.models.find((model) => model.id === data.languageDetector);
  if (!languageDetectionModel) throw new Error(`Catalog has no language detector ${data.languageDetector}`);
  const detectorLanguages = new Map<string, string>();
  for (const code of languageDetectionModel.languages) {
    const canonical = canonicalLanguageCode(code);
    if (!detectorLanguages.has(canonical)) detectorLanguages.set(canonical, code);
  }
  const curatedModels = data.models.filter((model) => model.curated && model.role === "asr");
  const catalog: ModelCatalog = {
    data,
    kelvanoCpp: data.kelvanoCpp,
    methodology: data.methodology,
    models: data.models,
    curatedModels,
    languageDetectionModel,
    detectorLanguages,
    recommend: (languages) => recommendFrom(catalog, languages),
  };
  deepFreeze(data);
  Object.freeze(curatedModels);
  return Object.freeze(catalog);
}

export function defaultModelFile(model: CatalogModel): CatalogFile {
  const file = Object.hasOwn(model.files, model.quant) ? model.files[model.quant] : undefined;
  if (!file) throw new Error(`${model.id} has no ${model.quant} file`);
  return file;
}

export const modelCatalog = createModelCatalog(catalogDocument as unknown as CatalogDocument);

// Read at load: the Models section shows the detector's download size.
export const languageDetectorFile = defaultModelFile(modelCatalog.languageDetectionModel);
