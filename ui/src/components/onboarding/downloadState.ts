// The download of a catalog model as the onboarding follows it: the model store's state, plus
// `failed` for the followed model whose download stopped and was not restarted.
import { useShallow } from "zustand/react/shallow";
import type { ModelInfo } from "../../bindings";
import { modelDownloadState, type CatalogModel, type ModelDownloadState } from "../../lib/catalog";
import { useModelStore, type ModelState } from "../../stores/models";
import { useOnboardingStore } from "../../stores/onboarding";

export type OnboardingDownloadState = ModelDownloadState | { kind: "failed" };

type Followed = { downloadId: string | null; downloadFailed: boolean; preview: boolean };

export function onboardingDownloadState(
  models: ModelState,
  onboarding: Followed,
  model: CatalogModel | undefined,
  info: ModelInfo | undefined,
): OnboardingDownloadState {
  if (onboarding.preview) return { kind: "ready" };
  if (!model || !info) return { kind: "none" };
  const state = modelDownloadState(models, info.id);
  if (state.kind === "none" && onboarding.downloadFailed && onboarding.downloadId === model.id) {
    return { kind: "failed" };
  }
  return state;
}

export function useOnboardingDownloadState(
  model: CatalogModel | undefined,
  info: ModelInfo | undefined,
): OnboardingDownloadState {
  const onboarding = useOnboardingStore(
    useShallow((s) => ({ downloadId: s.downloadId, downloadFailed: s.downloadFailed, preview: s.preview })),
  );
  return useModelStore(useShallow((s) => onboardingDownloadState(s, onboarding, model, info)));
}

// A failure counts only while the model is still the followed one, so an earlier download never
// marks a later choice as failed.
export async function startDownload(model: CatalogModel, info: ModelInfo): Promise<void> {
  useOnboardingStore.getState().set({ downloadFailed: false });
  const ok = await useModelStore.getState().downloadModel(info.id);
  if (ok) return;
  const now = useModelStore.getState().models.find((entry) => entry.id === info.id);
  const onboarding = useOnboardingStore.getState();
  if (!now?.is_downloaded && onboarding.downloadId === model.id) onboarding.set({ downloadFailed: true });
}
