// The main window's root: decides the start screen once, then hosts onboarding, the permission
// and migration screens or the main view, with the notices above whichever is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { MigrationScreen, ModelRepickScreen } from "./components/migration";
import { MainView } from "./components/shell/MainView";
import { OnboardingFlow } from "./components/onboarding/OnboardingFlow";
import { PermissionScreen } from "./components/onboarding/PermissionCheck";
import { NoticeToasts } from "./components/shell/NoticeToasts";
import type { OnboardingStep } from "./components/shell/SectionContent";
import {
  decideScreen,
  deleteRetiredModels,
  migrationRule,
  type Screen,
} from "./components/shell/screenDecision";
import type { SectionId } from "./components/shell/sections";
import { startInput } from "./components/shell/startInput";
import { useDebugChord } from "./components/shell/useDebugChord";
import { commands } from "./bindings";
import { clearOnboarding } from "./stores/onboarding";
import { useSettingsStore } from "./stores/settings";

export function App() {
  const { t } = useTranslation();
  const [screen, setScreen] = useState<Screen | null>(null);
  const [migrationModelId, setMigrationModelId] = useState<string | null>(null);
  const [previewStep, setPreviewStep] = useState<OnboardingStep | null>(null);
  const [active, setActive] = useState<SectionId>("general");
  const isDecided = useRef(false);
  const isInputStarted = useRef(false);

  useDebugChord();

  useEffect(() => {
    if (isDecided.current) return;
    isDecided.current = true;
    void decideScreen().then((decision) => {
      setMigrationModelId(decision.migrationModelId);
      setScreen(decision.screen);
    });
  }, []);

  useEffect(() => {
    if (screen !== "done" || isInputStarted.current) return;
    isInputStarted.current = true;
    startInput();
  }, [screen]);

  const continueFromPermissions = useCallback(async () => {
    const decision = await migrationRule(migrationModelId);
    setScreen(decision.screen);
  }, [migrationModelId]);

  const finishReplacement = useCallback(async () => {
    await deleteRetiredModels();
    setScreen("done");
  }, []);

  const runOnboarding = useCallback(() => {
    clearOnboarding();
    setScreen("flow");
  }, []);

  const runMigration = useCallback(async () => {
    let retired;
    try {
      retired = await commands.getRetiredModels();
    } catch (error) {
      console.error("Failed to list retired models:", error);
      return;
    }
    if (retired.length === 0) {
      console.info("Model migration: no old-format models on disk");
      return;
    }
    const selected = useSettingsStore.getState().settings?.selected_model ?? "";
    setMigrationModelId((retired.find((model) => model.id === selected) ?? retired[0]).id);
    setScreen("migration");
  }, []);

  const debug = {
    onPreviewStep: setPreviewStep,
    onRunOnboarding: runOnboarding,
    onRunMigration: runMigration,
  };

  let content = null;
  if (previewStep) {
    content = (
      <>
        <OnboardingFlow
          key={previewStep}
          preview
          previewStep={previewStep}
          onComplete={() => setPreviewStep(null)}
        />
        <button type="button" className="exit-preview" onClick={() => setPreviewStep(null)}>
          {t("settings.debug.onboardingPreview.exitButton")}
        </button>
      </>
    );
  } else if (screen === "flow") {
    content = <OnboardingFlow onComplete={() => setScreen("done")} />;
  } else if (screen === "permissions") {
    content = <PermissionScreen onContinue={() => void continueFromPermissions()} />;
  } else if (screen === "migration" && migrationModelId) {
    content = (
      <MigrationScreen
        migrationModelId={migrationModelId}
        onComplete={() => setScreen("done")}
        onChooseAnother={() => setScreen("replaceModel")}
      />
    );
  } else if (screen === "replaceModel") {
    content = (
      <ModelRepickScreen
        onBack={() => setScreen("migration")}
        onComplete={() => void finishReplacement()}
      />
    );
  } else if (screen !== null) {
    content = <MainView active={active} onSelect={setActive} debug={debug} />;
  }

  // Nothing at all is drawn, not even the notices, until the start screen is known.
  if (screen === null && !previewStep) return null;
  return (
    <>
      {content}
      <NoticeToasts />
    </>
  );
}
