// The onboarding's model step: the recommended model for the chosen languages downloads by itself.
import { Check } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import {
  defaultRecommendedModel,
  formatLanguageList,
  formatModelSize,
  languageDisplayName,
  modelDownloadState,
  useCatalogModels,
} from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { useOnboardingStore } from "../../stores/onboarding";
import { ProgressRing } from "../models/ProgressRing";
import { Button } from "../ui";
import { downloadPercent } from "./downloadTexts";
import { OnboardingFrame, ScreenMain } from "./OnboardingFrame";
import type { ModelScreenProps } from "./screens";
import { startCatalogDownload } from "./useModelChoice";

export function ModelScreen({ progress, onBack, onContinue }: ModelScreenProps) {
  const { t, i18n } = useTranslation();
  const languages = useOnboardingStore((state) => state.languages);
  const downloadId = useOnboardingStore((state) => state.downloadId);
  const downloadFailed = useOnboardingStore((state) => state.downloadFailed);
  const preview = useOnboardingStore((state) => state.preview);
  const catalog = useCatalogModels(languages);
  const recommended = defaultRecommendedModel(languages.length > 0 ? languages : ["en"]);
  const info = recommended && catalog.infoFor(recommended);
  const stored = useModelStore(useShallow((state) => (info ? modelDownloadState(state, info.id) : undefined)));
  const isStarted = useRef(false);

  const state = preview ? { kind: "ready" as const } : stored;
  const failed = !preview && stored?.kind === "none" && downloadFailed && downloadId === recommended?.id;

  useEffect(() => {
    if (!recommended || !info || preview || isStarted.current) return;
    isStarted.current = true;
    if (modelDownloadState(useModelStore.getState(), info.id).kind !== "none") return;
    useOnboardingStore.getState().set({ downloadId: recommended.id });
    void startCatalogDownload(recommended.id, info.id);
  }, [recommended, info, preview]);

  if (!recommended || !info || !state) return null;
  const ready = state.kind === "ready";
  const percent = state.kind === "downloading" ? downloadPercent(state.progress) : 0;
  const language = i18n.language;
  const label =
    languages.length > 3
      ? t("onboarding.model.languageModelMany", "Your language model")
      : t("onboarding.model.languageModel", "{{languages}} language model", {
          languages: formatLanguageList(languages, language),
        });
  const detail = ready
    ? t("onboarding.model.installed", "Ready. {{language}} dictation works offline.", {
        language: languageDisplayName(languages[0] ?? "en", language),
      })
    : failed
      ? t("onboarding.download.failed", "Download stopped")
      : t("onboarding.model.downloadingLabel", "Downloading. This happens once.");

  const primary = ready ? (
    <Button onClick={() => onContinue(recommended.id)}>{t("onboarding.shell.continue", "Continue")}</Button>
  ) : failed ? (
    <Button onClick={() => void startCatalogDownload(recommended.id, info.id)}>
      {t("onboarding.model.retry", "Try again")}
    </Button>
  ) : (
    <Button disabled>{t("onboarding.model.downloadingPercent", "Downloading {{percent}}%", { percent })}</Button>
  );
  const hint = ready
    ? t("onboarding.model.readyHint", "Installed. Continue to try it.")
    : failed
      ? t("onboarding.model.failedHint", "Download stopped. Try again.")
      : t("onboarding.model.autoHint", "Starts automatically. Keep this window open.");

  return (
    <OnboardingFrame progress={progress} onBack={onBack} hint={hint} hintTone={failed ? "warning" : "quiet"} primary={primary}>
      <ScreenMain title={t("onboarding.model.simpleTitle", "Download your language model")}>
        <div role="status" data-model-card style={{ display: "flex", gap: 12, alignItems: "center" }}>
          {ready ? <Check size={20} aria-hidden /> : <ProgressRing percent={percent} />}
          <div>
            <div>{label}</div>
            <div>{detail}</div>
          </div>
          <span>{formatModelSize(info.size_mb)}</span>
        </div>
      </ScreenMain>
    </OnboardingFrame>
  );
}
