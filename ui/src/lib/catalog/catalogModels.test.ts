import { act, renderHook } from "@testing-library/react";
import { expect, test } from "vitest";
import type { ModelInfo } from "../../bindings";
import { useModelStore } from "../../stores/models";
import type { DownloadProgress, ModelState } from "../../stores/models";
import { joinCatalogModels, modelDownloadState, modelRepoId, useCatalogModels } from "./catalogModels";

const hub = (repo_id: string) => ({ HuggingFace: { repo_id, revision: "r" } });

const info = (id: string, source: ModelInfo["source"], extra: Partial<ModelInfo> = {}): ModelInfo => ({
  id,
  name: id,
  description: "",
  filename: `${id}.gguf`,
  source,
  size_mb: 10,
  is_downloaded: false,
  is_downloading: false,
  partial_size: 0,
  accuracy_score: 0,
  speed_score: 0,
  supports_translation: false,
  is_recommended: false,
  supported_languages: ["en"],
  supports_language_selection: false,
  is_custom: false,
  supports_streaming: false,
  supports_language_detection: false,
  ...extra,
});

const unified = "noru-models/parakeet-unified-en-0.6b-gguf";
const large = "noru-models/Qwen3-ASR-1.7B-gguf";

test.each([
  [hub(unified), unified],
  [{ Url: { url: "https://example.invalid/m.gguf", sha256: null } }, undefined],
  ["Local" as const, undefined],
])("the repository of %j is %s", (source, repository) => {
  expect(modelRepoId(info("m", source))).toBe(repository);
});

test("models are joined by repository alone; the first record that is not the user's own wins", () => {
  const joined = joinCatalogModels(
    [
      // Named like a catalog model but elsewhere: not the catalog's.
      info("parakeet-unified-en-0.6b", "Local"),
      info("custom", hub(unified), { is_custom: true }),
      info("first", hub(unified)),
      info("second", hub(unified)),
      info("accurate", hub(large)),
    ],
    ["en"],
  );
  expect(joined.offered.map((m) => m.id)).toEqual(["parakeet-unified-en-0.6b", "Qwen3-ASR-1.7B"]);
  expect(joined.infoFor(joined.offered[0])?.id).toBe("first");
  expect(joined.catalogFor("first")?.id).toBe("parakeet-unified-en-0.6b");
  expect(joined.catalogFor("second")).toBeUndefined();
  expect(joined.catalogFor("parakeet-unified-en-0.6b")).toBeUndefined();
  expect(joined.picks.map((p) => [p.model.id, p.role])).toEqual([
    ["parakeet-unified-en-0.6b", "pick"],
    ["Qwen3-ASR-1.7B", "accurate"],
  ]);
  expect(joinCatalogModels([info("accurate", hub(large))], ["en"]).picks.map((p) => p.role)).toEqual(["accurate"]);
});

test("the hook follows the model list and the languages' text", () => {
  useModelStore.setState({ models: [info("first", hub(unified))] });
  const { result, rerender } = renderHook(({ languages }) => useCatalogModels(languages), {
    initialProps: { languages: ["en"] },
  });
  const first = result.current;
  rerender({ languages: ["en"] });
  expect(result.current).toBe(first);
  rerender({ languages: ["ja", "en"] });
  expect(result.current.picks).toEqual([]);
  const mlt = info("mlt", hub("noru-models/Fun-ASR-MLT-Nano-2512-gguf"));
  act(() => useModelStore.setState({ models: [info("first", hub(unified)), mlt] }));
  expect(result.current.picks.map((p) => [p.model.id, p.role])).toEqual([["Fun-ASR-MLT-Nano-2512", "pick"]]);
});

const progress = (fields: Partial<DownloadProgress> & { bytes_per_sec?: number | null }) =>
  ({ model_id: "m", downloaded: 0, total: 0, percentage: 0, ...fields }) as DownloadProgress;

type Marks = { verifying?: boolean; downloading?: boolean; downloaded?: boolean; record?: DownloadProgress };

test.each<[string, Marks, object]>([
  ["verifying wins over downloading", { verifying: true, downloading: true }, { kind: "checking" }],
  [
    "downloading with a speed",
    { downloading: true, record: progress({ downloaded: 50, total: 200, percentage: 25, bytes_per_sec: 10 }) },
    { kind: "downloading", progress: 0.25, etaSeconds: 15, downloaded: 50, total: 200, bytesPerSec: 10 },
  ],
  [
    "downloading at an unknown speed",
    { downloading: true, record: progress({ downloaded: 50, total: 200, percentage: 25, bytes_per_sec: 0 }) },
    { kind: "downloading", progress: 0.25, etaSeconds: undefined, downloaded: 50, total: 200, bytesPerSec: undefined },
  ],
  [
    "downloading before any progress",
    { downloading: true },
    { kind: "downloading", progress: 0, etaSeconds: undefined, downloaded: 0, total: 0, bytesPerSec: undefined },
  ],
  ["downloaded", { downloaded: true }, { kind: "ready" }],
  ["neither", {}, { kind: "none" }],
])("%s", (_, { verifying = false, downloading = false, downloaded = false, record }, expected) => {
  const state: ModelState = {
    ...useModelStore.getState(),
    models: [info("m", "Local", { is_downloaded: downloaded })],
    verifyingModels: new Set(verifying ? ["m"] : []),
    downloadingModels: new Set(downloading ? ["m"] : []),
    downloadProgress: record ? { m: record } : {},
  };
  expect(modelDownloadState(state, "m")).toEqual(expected);
  expect(modelDownloadState(state, "other")).toEqual({ kind: "none" });
});
