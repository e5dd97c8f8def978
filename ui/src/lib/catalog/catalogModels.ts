// The join between catalog models and the core's model records, by model-hub repository.
import { useMemo } from "react";
import type { ModelInfo } from "../../bindings";
import { useModelStore } from "../../stores/models";
import type { ModelState } from "../../stores/models";
import { modelCatalog } from "./catalog";
import type { CatalogModel } from "./catalog";
import { recommendedPicks } from "./grading";
import type { ModelPick } from "./grading";

export function modelRepoId(info: ModelInfo): string | undefined {
  const source = info.source;
  if (typeof source !== "object" || source === null || !("HuggingFace" in source)) return undefined;
  return source.HuggingFace.repo_id;
}

export type CatalogModels = {
  offered: CatalogModel[];
  picks: ModelPick[];
  infoFor: (model: CatalogModel) => ModelInfo | undefined;
  catalogFor: (modelId: string) => CatalogModel | undefined;
};

// The model ids of the two sides are never compared: only the repository joins them.
export function joinCatalogModels(models: readonly ModelInfo[], languages: readonly string[]): CatalogModels {
  const byRepository = new Map<string, ModelInfo>();
  for (const info of models) {
    const repository = modelRepoId(info);
    if (repository === undefined || info.is_custom || byRepository.has(repository)) continue;
    byRepository.set(repository, info);
  }
  const isOffered = (model: CatalogModel) => byRepository.has(model.repository);
  const offered = modelCatalog.curatedModels.filter(isOffered);
  const infoFor = (model: CatalogModel) => byRepository.get(model.repository);
  return {
    offered,
    picks: recommendedPicks(languages, isOffered),
    infoFor,
    catalogFor: (modelId) => offered.find((model) => infoFor(model)?.id === modelId),
  };
}

export function useCatalogModels(languages: readonly string[]): CatalogModels {
  const models = useModelStore((state) => state.models);
  const key = languages.join(",");
  // A new list with the same languages keeps the result.
  return useMemo(() => joinCatalogModels(models, languages), [models, key]);
}

export type ModelDownloadState =
  | { kind: "checking" }
  | {
      kind: "downloading";
      progress: number;
      etaSeconds: number | undefined;
      downloaded: number;
      total: number;
      bytesPerSec: number | undefined;
    }
  | { kind: "ready" }
  | { kind: "none" };

export function modelDownloadState(state: ModelState, modelId: string): ModelDownloadState {
  if (state.verifyingModels.has(modelId)) return { kind: "checking" };
  if (state.downloadingModels.has(modelId)) {
    const record = Object.hasOwn(state.downloadProgress, modelId) ? state.downloadProgress[modelId] : undefined;
    // The store keeps the event's payload as it came, speed included.
    const speed = (record as { bytes_per_sec?: unknown } | undefined)?.bytes_per_sec;
    const bytesPerSec = typeof speed === "number" && speed > 0 ? speed : undefined;
    const downloaded = record?.downloaded ?? 0;
    const total = record?.total ?? 0;
    return {
      kind: "downloading",
      progress: record ? record.percentage / 100 : 0,
      etaSeconds: total > 0 && bytesPerSec !== undefined ? (total - downloaded) / bytesPerSec : undefined,
      downloaded,
      total,
      bytesPerSec,
    };
  }
  return state.models.find((info) => info.id === modelId)?.is_downloaded ? { kind: "ready" } : { kind: "none" };
}
