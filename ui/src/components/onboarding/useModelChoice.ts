// Choosing the model the onboarding follows: at most the chosen model keeps downloading.
import { useCallback } from "react";
import { modelDownloadState, useCatalogModels } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { useOnboardingStore } from "../../stores/onboarding";
import { onboardingDownloadState, startDownload } from "./downloadState";

// The returned function answers false when the model is not offered.
export function useModelChoice(): (catalogId: string) => boolean {
  const languages = useOnboardingStore((s) => s.languages);
  const catalog = useCatalogModels(languages);
  return useCallback(
    (catalogId: string) => {
      const model = catalog.offered.find((entry) => entry.id === catalogId);
      const info = model && catalog.infoFor(model);
      if (!model || !info) return false;
      const onboarding = useOnboardingStore.getState();
      if (!onboarding.preview) {
        const models = useModelStore.getState();
        const followed = catalog.offered.find((entry) => entry.id === onboarding.downloadId);
        const followedInfo = followed && catalog.infoFor(followed);
        if (
          followedInfo &&
          followedInfo.id !== info.id &&
          modelDownloadState(models, followedInfo.id).kind === "downloading"
        ) {
          void models.cancelDownload(followedInfo.id);
        }
        const state = onboardingDownloadState(models, onboarding, model, info);
        if (!info.is_downloaded && (catalogId !== onboarding.downloadId || state.kind === "failed")) {
          void startDownload(model, info);
        }
      }
      onboarding.set({ modelId: catalogId, downloadId: catalogId });
      return true;
    },
    [catalog],
  );
}
