// The one model that suits the user's languages, and the action that installs or activates it.
import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import {
  defaultRecommendedModel,
  defaultSpokenLanguages,
  formatLanguageList,
  formatModelSize,
  modelDownloadState,
  useCatalogModels,
} from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { useSettings } from "../../stores/settings";
import { Button, ProgressRing } from "../ui";
import { cardView } from "./languageModelCard";

export function LanguageModelCard() {
  const { t, i18n } = useTranslation();
  const { settings } = useSettings();
  const spoken = settings?.spoken_languages ?? [];
  const languages = spoken.length > 0 ? spoken : defaultSpokenLanguages();
  const { infoFor } = useCatalogModels(languages);
  const model = defaultRecommendedModel(languages);
  const info = model ? infoFor(model) : undefined;
  const state = useModelStore(
    useShallow((s) => (info ? modelDownloadState(s, info.id) : ({ kind: "none" } as const))),
  );
  const currentModel = useModelStore((s) => s.currentModel);
  const view = cardView(info, state, currentModel);
  const size = formatModelSize(info?.size_mb);

  const title =
    languages.length > 3
      ? t("settings.models.languageModelMany")
      : t("settings.models.languageModel", { languages: formatLanguageList(languages, i18n.language) });
  const line = view.ready
    ? t("settings.models.ready")
    : view.downloading
      ? t("settings.models.downloadingPercent", { percent: view.percent })
      : t("settings.models.notInstalled");

  const store = useModelStore.getState;
  const button = (() => {
    switch (view.button) {
      case "unavailable":
        return <Button variant="secondary" disabled>{t("settings.models.unavailable")}</Button>;
      case "downloading":
        return (
          <Button variant="secondary" disabled>
            {t("settings.models.downloadingPercent", { percent: view.percent })}
          </Button>
        );
      case "checking":
        return <Button variant="secondary" disabled>{t("settings.models.finishing")}</Button>;
      case "inUse":
        return <Button variant="secondary" disabled>{t("settings.models.inUse")}</Button>;
      case "use":
        return (
          <Button variant="secondary" onClick={() => void store().selectModel(info!.id)}>
            {t("settings.models.use")}
          </Button>
        );
      case "download":
        return (
          <Button variant="primary" onClick={() => void store().downloadModel(info!.id)}>
            {t("settings.models.downloadSize", { size })}
          </Button>
        );
    }
  })();

  return (
    <div className="models-card" data-language-model-card data-state={view.button}>
      <span className="models-card__icon" aria-hidden>
        {view.ready ? <Check size={20} /> : <ProgressRing fraction={view.percent / 100} />}
      </span>
      <div className="models-card__text">
        <div className="models-card__title">{title}</div>
        <div className="models-card__line">{line}</div>
      </div>
      <span className="models-card__size">{size}</span>
      {button}
    </div>
  );
}
