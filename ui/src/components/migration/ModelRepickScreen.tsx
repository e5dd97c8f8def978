// Another model instead of the replacements: the onboarding's model step for the user's spoken
// languages, which ends once the chosen model is installed and selected.
import { useEffect, useRef, useState } from "react";
import { modelDownloadState, useCatalogModels } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { clearOnboarding, useOnboardingStore } from "../../stores/onboarding";
import { useSettings } from "../../stores/settings";
import { ModelScreen } from "../onboarding/ModelScreen";
import { useModelChoice } from "../onboarding/useModelChoice";

export type ModelRepickScreenProps = {
  onBack: () => void;
  onComplete: () => void;
};

export function ModelRepickScreen({ onBack, onComplete }: ModelRepickScreenProps) {
  const { settings, isLoading } = useSettings();
  const [isPrepared, setPrepared] = useState(false);
  const languages = useOnboardingStore((state) => state.languages);
  const downloadId = useOnboardingStore((state) => state.downloadId);
  const catalog = useCatalogModels(languages);
  const choose = useModelChoice();
  const followed = catalog.offered.find((model) => model.id === downloadId);
  const info = followed && catalog.infoFor(followed);
  const isFollowedReady = useModelStore((state) =>
    info ? modelDownloadState(state, info.id).kind === "ready" : false,
  );
  // Armed until a selection is tried; a failed one waits for the user to choose again.
  const isArmed = useRef(true);
  const [armings, setArmings] = useState(0);
  const outputs = useRef({ onComplete });
  outputs.current = { onComplete };

  // The step must not start a download for stale languages: it is drawn only after this.
  useEffect(() => {
    if (isLoading || isPrepared) return;
    const onboarding = useOnboardingStore.getState();
    onboarding.reset();
    const spoken = settings?.spoken_languages ?? [];
    useOnboardingStore.getState().set({
      ...(spoken.length > 0 ? { languages: spoken } : {}),
      modelId: null,
      extraModelId: null,
      downloadId: null,
    });
    setPrepared(true);
  }, [isLoading, isPrepared, settings]);

  useEffect(() => {
    if (!isPrepared || !isArmed.current || !info || !isFollowedReady) return;
    isArmed.current = false;
    void useModelStore
      .getState()
      .selectModel(info.id)
      .then((ok) => {
        if (!ok) return;
        clearOnboarding();
        outputs.current.onComplete();
      });
  }, [isPrepared, info, isFollowedReady, armings]);

  if (!isPrepared) return null;

  const onContinue = (catalogId: string) => {
    if (!choose(catalogId)) return;
    isArmed.current = true;
    setArmings((count) => count + 1);
  };

  return (
    <div data-model-repick style={{ display: "contents" }}>
      <ModelScreen onBack={onBack} onContinue={onContinue} />
    </div>
  );
}
