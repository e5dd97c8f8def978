// Retired models paired with their replacements, and what each pair's row and the migration's
// figures read from the model store.
import type { ModelInfo, RetiredModel } from "../../bindings";
import { modelRepoId } from "../../lib/catalog";
import type { ModelState } from "../../stores/models";

export type Pair = { retired: RetiredModel; replacement: ModelInfo };
export type Phase = "choose" | "migrating";
export type PairStatus = "downloading" | "done" | "failed";
export type RowState = "idle" | "ready" | "failed" | number;

export type ModelView = Pick<ModelState, "models" | "downloadingModels" | "verifyingModels" | "downloadProgress">;

export type MigrationView = {
  phase: Phase;
  chosen: ReadonlySet<string>;
  status: Readonly<Record<string, PairStatus>>;
};

const MEGABYTE = 1_048_576;

export function inUseFirst(retired: readonly RetiredModel[], inUseId: string): RetiredModel[] {
  return [...retired.filter((model) => model.id === inUseId), ...retired.filter((model) => model.id !== inUseId)];
}

// Custom entries count as replacements too; a retired model without one takes no part.
export function listPairs(retired: readonly RetiredModel[], models: readonly ModelInfo[]): Pair[] {
  return retired.flatMap((model) => {
    const replacement = models.find((info) => modelRepoId(info) === model.replacement_repo);
    return replacement ? [{ retired: model, replacement }] : [];
  });
}

export function isInstalled(store: ModelView, modelId: string): boolean {
  const info = store.models.find((model) => model.id === modelId);
  return (info?.is_downloaded ?? false) && !store.downloadingModels.has(modelId) && !store.verifyingModels.has(modelId);
}

export function chosenPairs(pairs: readonly Pair[], chosen: ReadonlySet<string>): Pair[] {
  return pairs.filter((pair) => chosen.has(pair.retired.id));
}

// The pair whose replacement becomes the model in use.
export function primaryPair(chosen: readonly Pair[], inUseId: string): Pair | undefined {
  return chosen.find((pair) => pair.retired.id === inUseId) ?? chosen[0];
}

export function rowState(pair: Pair, view: MigrationView, store: ModelView): RowState {
  const id = pair.retired.id;
  if (view.phase === "choose" || !view.chosen.has(id)) return "idle";
  if (view.status[id] === "done") return "ready";
  if (view.status[id] === "failed") return "failed";
  const modelId = pair.replacement.id;
  if (store.downloadingModels.has(modelId)) return store.downloadProgress[modelId]?.percentage ?? 0;
  return 100;
}

// The store keeps the event's payload as it came, speed included.
function bytesPerSec(store: ModelView, modelId: string): number {
  const speed = (store.downloadProgress[modelId] as { bytes_per_sec?: unknown } | undefined)?.bytes_per_sec;
  return typeof speed === "number" && Number.isFinite(speed) && speed > 0 ? speed : 0;
}

// Over the chosen pairs still downloading: the summed speed, and the time left once every one of
// them reports a speed.
export function downloadEstimate(
  running: readonly { pair: Pair; percent: number }[],
  store: ModelView,
): { bytesPerSec: number; seconds: number | undefined } {
  let speed = 0;
  let remaining = 0;
  let isEverySpeedKnown = true;
  for (const { pair, percent } of running) {
    const modelId = pair.replacement.id;
    const own = bytesPerSec(store, modelId);
    if (own === 0) isEverySpeedKnown = false;
    speed += own;
    const record = store.downloadProgress[modelId];
    remaining +=
      record && record.total > 0
        ? Math.max(0, record.total - record.downloaded)
        : pair.replacement.size_mb * MEGABYTE * (1 - percent / 100);
  }
  const isKnown = running.length > 0 && isEverySpeedKnown && speed > 0 && remaining > 0;
  return { bytesPerSec: speed, seconds: isKnown ? remaining / speed : undefined };
}
