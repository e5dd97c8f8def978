// The first-run flow: which step is shown, the moves between steps, and the work that follows
// the user's model and settings while the flow is open.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { commands } from "../../bindings";
import i18n from "../../i18n";
import { os } from "../../ipc";
import { modelDownloadState, useCatalogModels, type CatalogModel } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { clearOnboarding, useOnboardingStore, type OnboardingStep } from "../../stores/onboarding";
import { useSettings, useSettingsStore } from "../../stores/settings";
import { DemoScreen } from "./demo/DemoScreen";
import { demoTransition } from "./demo/transition";
import { DownloadLine } from "./DownloadLine";
import { useOnboardingDownloadState } from "./downloadState";
import { currentStep, nextStep, previousStep, runSteps } from "./flowSteps";
import { ModelScreen } from "./ModelScreen";
import { FlowStepContext } from "./OnboardingFrame";
import { PermissionScreen } from "./PermissionCheck";
import type { EditableStep } from "./screens";
import { TryScreen } from "./try/TryScreen";
import { useModelChoice } from "./useModelChoice";
import { usePermissionCheck } from "./usePermissionCheck";
import { WelcomeScreen } from "./welcome/WelcomeScreen";

export type OnboardingFlowProps = {
  preview?: boolean;
  previewStep?: OnboardingStep;
  onComplete: () => void;
};

export function OnboardingFlow({ preview = false, previewStep, onComplete }: OnboardingFlowProps) {
  const [started, setStarted] = useState(false);

  useLayoutEffect(() => {
    const language = i18n.language;
    useOnboardingStore.setState({ preview });
    useOnboardingStore.getState().reset();
    if (preview && previewStep) useOnboardingStore.getState().set({ step: previewStep });
    setStarted(true);
    return () => {
      if (!preview) return;
      useOnboardingStore.setState({ preview: false });
      useOnboardingStore.getState().reset();
      if (i18n.language !== language) void i18n.changeLanguage(language);
    };
    // The preview and its step are fixed for one mount.
  }, []);

  const record = useOnboardingStore(
    useShallow((s) => ({
      step: s.step,
      languages: s.languages,
      downloadId: s.downloadId,
      welcomeBack: s.welcomeBack,
      returnTo: s.returnTo,
    })),
  );
  const { settings, updateSetting } = useSettings();
  const catalog = useCatalogModels(record.languages);
  const choose = useModelChoice();

  const permission = usePermissionCheck(preview, record.step === "permissions");
  const list = runSteps(permission.needed || record.welcomeBack);
  const step = currentStep(record.step, list);
  const progress = { index: list.indexOf(step), count: list.length };

  // A download begun in an earlier page life that is neither running nor finished is stopped;
  // without a followed model, an installed one is followed.
  const offeredCount = catalog.offered.length;
  useEffect(() => {
    if (preview || offeredCount === 0) return;
    const onboarding = useOnboardingStore.getState();
    const models = useModelStore.getState();
    if (onboarding.downloadId) {
      const model = catalog.offered.find((entry) => entry.id === onboarding.downloadId);
      const info = model && catalog.infoFor(model);
      if (info && modelDownloadState(models, info.id).kind === "none") onboarding.set({ downloadFailed: true });
      return;
    }
    const installed = catalog.offered.filter((entry) => catalog.infoFor(entry)?.is_downloaded);
    if (installed.length === 0) return;
    const selected = useSettingsStore.getState().settings?.selected_model;
    const bySetting = selected ? catalog.catalogFor(selected) : undefined;
    const picked =
      installed.find((entry) => entry === bySetting) ??
      installed.find((entry) => catalog.picks.some((pick) => pick.model.id === entry.id)) ??
      installed[0];
    onboarding.set({ downloadId: picked.id });
    // Only a change in the number of offered models starts this again.
  }, [offeredCount]);

  const followed = catalog.offered.find((entry) => entry.id === record.downloadId);
  const followedInfo = followed && catalog.infoFor(followed);
  const followedState = useOnboardingDownloadState(followed, followedInfo);
  const currentModel = useModelStore((s) => s.currentModel);
  const selecting = useRef<string | null>(null);
  useEffect(() => {
    if (preview || !followedInfo?.is_downloaded || followedInfo.id === currentModel) return;
    if (selecting.current === followedInfo.id) return;
    selecting.current = followedInfo.id;
    void useModelStore
      .getState()
      .selectModel(followedInfo.id)
      .finally(() => {
        selecting.current = null;
      });
  }, [preview, followedInfo?.id, followedInfo?.is_downloaded, currentModel]);

  // Both practice lessons rely on this mode.
  const activationSet = useRef(false);
  useEffect(() => {
    if (preview || activationSet.current || !settings) return;
    activationSet.current = true;
    if (settings.shortcut_activation !== "hold_or_toggle") void updateSetting("shortcut_activation", "hold_or_toggle");
  }, [preview, settings, updateSetting]);

  const goTo = useCallback((target: OnboardingStep) => {
    const { returnTo, set } = useOnboardingStore.getState();
    set(target === returnTo ? { step: target, returnTo: null } : { step: target });
  }, []);

  const finishing = useRef(false);
  const finish = useCallback(async () => {
    if (finishing.current) return;
    finishing.current = true;
    const { preview: isPreview, atLogin } = useOnboardingStore.getState();
    if (isPreview) {
      onComplete();
      return;
    }
    await useSettingsStore.getState().updateSetting("autostart_enabled", atLogin);
    try {
      await commands.completeOnboarding();
    } catch (error) {
      console.warn("Failed to complete onboarding:", error);
    }
    onComplete();
    clearOnboarding();
  }, [onComplete]);

  const advance = () => {
    const { returnTo } = useOnboardingStore.getState();
    if (returnTo) return goTo(returnTo);
    const next = nextStep(step, list);
    if (next) goTo(next);
    else void finish();
  };
  const back = () => {
    const previous = previousStep(step, list);
    if (previous) goTo(previous);
  };

  if (!started || !permission.checked) return null;

  const platform = os.platform();
  const downloadLine = <DownloadLine model={followed} />;
  let screen;
  if (step === "welcome") {
    screen = <WelcomeScreen progress={progress} onContinue={advance} />;
  } else if (step === "permissions") {
    screen = (
      <PermissionScreen
        progress={progress}
        check={permission}
        onBack={back}
        onContinue={() => {
          const next = nextStep(step, list);
          if (next) useOnboardingStore.getState().set({ step: next, welcomeBack: false });
        }}
      />
    );
  } else if (step === "model") {
    screen = (
      <ModelScreen
        progress={progress}
        onBack={() => (record.returnTo ? goTo(record.returnTo) : back())}
        onContinue={(catalogId) => {
          choose(catalogId);
          advance();
        }}
      />
    );
  } else if (step === "demo") {
    screen = (
      <DemoScreen
        progress={progress}
        platform={platform}
        ready={followedState.kind === "ready"}
        failed={followedState.kind === "failed"}
        downloadLine={downloadLine}
        onRetry={() => record.downloadId && choose(record.downloadId)}
        onBack={back}
        onContinue={() => demoTransition("in", () => goTo("try"))}
      />
    );
  } else {
    screen = (
      <TryFlowStep
        step={step}
        progress={progress}
        platform={platform}
        followed={followed}
        downloadLine={downloadLine}
        goTo={goTo}
        onFinish={() => void finish()}
      />
    );
  }
  return <FlowStepContext.Provider value={step}>{screen}</FlowStepContext.Provider>;
}

type TryFlowStepProps = {
  step: OnboardingStep;
  progress: { index: number; count: number };
  platform: string;
  followed: CatalogModel | undefined;
  downloadLine: ReactNode;
  goTo: (step: OnboardingStep) => void;
  onFinish: () => void;
};

// The practice screen follows the downloaded model, else the model of the setting.
function TryFlowStep({ step, progress, platform, followed, downloadLine, goTo, onFinish }: TryFlowStepProps) {
  const languages = useOnboardingStore((s) => s.languages);
  const selected = useSettingsStore((s) => s.settings?.selected_model);
  const catalog = useCatalogModels(languages);
  const model = followed ?? (selected ? catalog.catalogFor(selected) : undefined);
  const state = useOnboardingDownloadState(model, model && catalog.infoFor(model));
  return (
    <TryScreen
      progress={progress}
      platform={platform}
      finished={step === "done"}
      model={model}
      ready={state.kind === "ready"}
      downloadLine={followed === model ? downloadLine : <DownloadLine model={model} />}
      onGoToModel={() => goTo("model")}
      onEdit={(target: EditableStep) => useOnboardingStore.getState().set({ step: target, returnTo: "done" })}
      onBack={() => demoTransition("out", () => goTo("demo"))}
      onArrive={() => goTo("done")}
      onUnfinish={() => goTo("try")}
      onFinish={onFinish}
    />
  );
}
