// The model step: the recommended model for the chosen languages downloads by itself.
import { Check } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import {
  defaultRecommendedModel,
  formatLanguageList,
  formatModelSize,
  languageDisplayName,
  useCatalogModels,
} from "../../lib/catalog";
import { hasCjkCharacters } from "../../i18n/languages";
import { useModelStore } from "../../stores/models";
import { useOnboardingStore } from "../../stores/onboarding";
import { classNames } from "../ui/classNames";
import { onboardingDownloadState, startDownload, useOnboardingDownloadState } from "./downloadState";
import { downloadPercent, remainingTime } from "./downloadTexts";
import { OnboardingButton } from "./OnboardingButton";
import { OnboardingFrame, ScreenMain } from "./OnboardingFrame";
import { ProgressRing } from "../ui";
import type { ModelScreenProps } from "./screens";

export function ModelScreen({ progress, onBack, onContinue }: ModelScreenProps) {
  const { t, i18n } = useTranslation();
  const languages = useOnboardingStore((s) => s.languages);
  const preview = useOnboardingStore((s) => s.preview);
  const catalog = useCatalogModels(languages);
  const recommended = defaultRecommendedModel(languages);
  const info = recommended && catalog.infoFor(recommended);
  const state = useOnboardingDownloadState(recommended, info);
  const started = useRef(false);

  useEffect(() => {
    if (started.current || preview || !recommended || !info) return;
    started.current = true;
    const onboarding = useOnboardingStore.getState();
    if (onboardingDownloadState(useModelStore.getState(), onboarding, recommended, info).kind !== "none") return;
    onboarding.set({ downloadId: recommended.id });
    void startDownload(recommended, info);
  }, [preview, recommended, info]);

  if (!recommended || !info) return null;

  const ready = state.kind === "ready";
  const failed = state.kind === "failed";
  const percent = state.kind === "downloading" ? downloadPercent(state.progress) : 0;
  const shown = languages.length > 0 ? languages : ["en"];
  const label =
    shown.length > 3
      ? t("onboarding.model.languageModelMany")
      : t("onboarding.model.languageModel", { languages: formatLanguageList(shown, i18n.language) });
  const status = ready
    ? t("onboarding.model.installed", { language: languageDisplayName(shown[0], i18n.language) })
    : failed
      ? t("onboarding.download.failed")
      : t("onboarding.model.downloadingLabel");

  let primary;
  if (ready) {
    primary = <OnboardingButton onClick={() => onContinue(recommended.id)}>{t("onboarding.shell.continue")}</OnboardingButton>;
  } else if (failed) {
    primary = (
      <OnboardingButton onClick={() => void startDownload(recommended, info)}>{t("onboarding.model.retry")}</OnboardingButton>
    );
  } else {
    primary = <OnboardingButton disabled>{t("onboarding.model.downloadingPercent", { percent })}</OnboardingButton>;
  }

  return (
    <OnboardingFrame
      progress={progress}
      onBack={onBack}
      hint={ready ? t("onboarding.model.readyHint") : failed ? t("onboarding.model.failedHint") : t("onboarding.model.autoHint")}
      hintTone={failed ? "warning" : "quiet"}
      primary={primary}
    >
      <ScreenMain title={t("onboarding.model.simpleTitle")} subtitle={t("onboarding.model.simpleSubtitle")}>
        <div className="model-card" aria-live="polite" data-model-state={state.kind}>
          <div className="model-card__row">
            <span className="model-card__icon">
              {ready ? <Check size={20} aria-hidden /> : <ProgressRing fraction={state.kind === "downloading" ? state.progress : 0} />}
            </span>
            <span className="model-card__texts">
              <span className={classNames("model-card__label", hasCjkCharacters(label) && "font-cjk-subset")}>{label}</span>
              <span className={failed ? "model-card__status is-warning" : "model-card__status"}>{status}</span>
            </span>
            <span className="model-card__size">{formatModelSize(info.size_mb)}</span>
          </div>
          {state.kind === "downloading" && (
            <div className="model-card__progress">
              <div className="model-card__bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <span style={{ width: `${percent}%` }} />
              </div>
              <div className="model-card__figures">
                <span>{t("onboarding.model.percent", { percent })}</span>
                <span>{remainingTime(state.etaSeconds, i18n.language)}</span>
              </div>
            </div>
          )}
        </div>
        <p className="model-note">{t("onboarding.model.noModelNames")}</p>
      </ScreenMain>
    </OnboardingFrame>
  );
}
