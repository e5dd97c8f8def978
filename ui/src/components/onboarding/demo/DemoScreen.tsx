import { useCallback, useEffect, useRef } from "react";
import type { KeyboardEvent, MouseEvent, ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../../../bindings";
import { useOnboardingStore } from "../../../stores/onboarding";
import { useSettingsStore } from "../../../stores/settings";
import { useKeyRecorder } from "../../shortcuts/useKeyRecorder";
import { Button } from "../../ui";
import { classNames } from "../../ui/classNames";
import { OnboardingFrame, ScreenMain } from "../OnboardingFrame";
import type { DemoScreenProps } from "../screens";
import { CapturePrompt } from "./CapturePrompt";
import type { DemoMode } from "./cycle";
import { DemoLaptop } from "./DemoLaptop";
import { KeyCaps, PartialKeyCaps } from "./KeyCaps";
import { demoSample } from "./samples";
import { useDemoAnimation } from "./useDemoAnimation";
import "./demo.css";

const useTranscribeBinding = () =>
  useSettingsStore((state) => state.settings?.bindings?.transcribe?.current_binding ?? "");

function Phrase({ active, children }: { active?: boolean; children?: ReactNode }) {
  return (
    <span className={classNames("demo-phrase", active && "demo-phrase--active")} data-active={active || undefined}>
      {children}
    </span>
  );
}

function Sentence({ mode, phrase }: { mode: DemoMode; phrase: number | null }) {
  return (
    <Trans
      i18nKey={`onboarding.demo.${mode}`}
      components={[0, 1, 2].map((i) => (
        <Phrase key={i} active={phrase === i} />
      ))}
    />
  );
}

// Keys only the screen's own button would act on: Space must not press it mid-capture.
const swallowSpace = (event: KeyboardEvent) => {
  if (event.key === " ") event.preventDefault();
};

export function DemoScreen({ progress, ready, failed, downloadLine, onRetry, onBack, onContinue }: DemoScreenProps) {
  const { t } = useTranslation();
  const preview = useOnboardingStore((state) => state.preview);
  const languages = useOnboardingStore((state) => state.languages);
  const script = useOnboardingStore((state) => state.script);
  const binding = useTranscribeBinding();

  const sampleFor = useCallback((mode: DemoMode) => demoSample(mode, languages, script), [languages, script]);
  const animation = useDemoAnimation(sampleFor);
  const { pause, restart } = animation;
  const recorder = useKeyRecorder("transcribe", {
    inert: preview,
    escapeCancels: true,
    onDone: () => restart("hold"),
  });
  const starting = useRef(false);

  useEffect(() => {
    if (preview) return;
    commands.initializeShortcuts().catch((error: unknown) => console.error("Failed to initialize shortcuts:", error));
  }, [preview]);

  const capturing = recorder.capturing;
  const toggleCapture = async (event: MouseEvent<HTMLButtonElement>) => {
    // A pointer click leaves no focus ring behind; a key press keeps the focus where it is.
    if (event.detail > 0) event.currentTarget.blur();
    if (capturing) {
      recorder.cancel();
      return;
    }
    if (starting.current) return;
    starting.current = true;
    const mode = animation.picture.mode;
    pause();
    const started = await recorder.start();
    starting.current = false;
    if (!started) restart(mode);
  };

  const { picture } = animation;
  const subtitle = (
    <span className="demo-subtitle">
      {/* Every text the cell can show, invisible, so that it keeps the size of the largest. */}
      <span className="demo-subtitle__sizer" aria-hidden="true">
        <span>
          <Sentence mode="hold" phrase={null} />
        </span>
        <span>
          <Sentence mode="tap" phrase={null} />
        </span>
        <span>{t("onboarding.demo.addKey")}</span>
        <span>{t("onboarding.demo.pressKeys")}</span>
      </span>
      <span className="demo-subtitle__shown">
        {capturing ? (
          <CapturePrompt partial={recorder.partial} className="demo-subtitle__prompt" />
        ) : (
          <Sentence mode={picture.mode} phrase={picture.phrase} />
        )}
      </span>
    </span>
  );

  const primary = failed ? (
    <Button onClick={onRetry}>{t("onboarding.download.retryDownload")}</Button>
  ) : (
    <Button disabled={!ready} onClick={onContinue}>
      {t("onboarding.demo.tryIt")}
    </Button>
  );

  return (
    <OnboardingFrame progress={progress} onBack={onBack} hint={downloadLine} primary={primary}>
      <ScreenMain title={t("onboarding.demo.title")} subtitle={subtitle}>
        <DemoLaptop picture={picture} still={animation.still} binding={binding} dimmed={capturing} />
        <button
          type="button"
          className={classNames("demo-shortcut", capturing && "demo-shortcut--capturing")}
          data-shortcut-button=""
          aria-pressed={capturing}
          onClick={(event) => void toggleCapture(event)}
          onKeyDown={swallowSpace}
          onKeyUp={swallowSpace}
        >
          <span className="demo-shortcut__label">{t("onboarding.demo.yourShortcut")}</span>
          {capturing ? (
            <PartialKeyCaps partial={recorder.partial} />
          ) : (
            <KeyCaps binding={binding} lift />
          )}
          <span className="demo-shortcut__action">
            {capturing ? t("onboarding.demo.cancel") : t("onboarding.demo.change")}
          </span>
        </button>
      </ScreenMain>
    </OnboardingFrame>
  );
}
