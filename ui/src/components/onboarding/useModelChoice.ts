// Choosing the model the onboarding follows: at most the chosen model keeps downloading.
import { useCallback } from "react";
import { modelDownloadState, useCatalogModels } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { useOnboardingStore } from "../../stores/onboarding";

// A failure counts only while the record still follows this model, so an earlier download
// does not mark a later choice as failed.
export async function startCatalogDownload(catalogId: string, modelId: string): Promise<void> {
  const onboarding = useOnboardingStore.getState();
  onboarding.set({ downloadFailed: false });
  const ok = await useModelStore.getState().downloadModel(modelId);
  if (ok || useModelStore.getState().getModelInfo(modelId)?.is_downloaded) return;
  if (useOnboardingStore.getState().downloadId === catalogId) onboarding.set({ downloadFailed: true });
}

// False when the catalog model is not offered by the core.
export function useModelChoice(): (catalogId: string) => boolean {
  const languages = useOnboardingStore((state) => state.languages);
  const catalog = useCatalogModels(languages);
  return useCallback(
    (catalogId: string) => {
      const chosen = catalog.offered.find((model) => model.id === catalogId);
      const info = chosen && catalog.infoFor(chosen);
      if (!info) return false;
      const onboarding = useOnboardingStore.getState();
      if (!onboarding.preview) {
        const models = useModelStore.getState();
        const followed = catalog.offered.find((model) => model.id === onboarding.downloadId);
        const followedInfo = followed && catalog.infoFor(followed);
        if (
          followedInfo &&
          followedInfo.id !== info.id &&
          modelDownloadState(models, followedInfo.id).kind === "downloading"
        ) {
          void models.cancelDownload(followedInfo.id);
        }
        const state = modelDownloadState(models, info.id).kind;
        const failed = onboarding.downloadId === catalogId && onboarding.downloadFailed && state === "none";
        const downloaded = models.getModelInfo(info.id)?.is_downloaded ?? false;
        if (!downloaded && (catalogId !== onboarding.downloadId || failed)) {
          void startCatalogDownload(catalogId, info.id);
        }
      }
      onboarding.set({ modelId: catalogId, downloadId: catalogId });
      return true;
    },
    [catalog],
  );
}
