// The Models section: the model for the user's languages, after a notice about old models.
import { useTranslation } from "react-i18next";
import { LanguageModelCard } from "./LanguageModelCard";
import { RetiredModelsNotice } from "./RetiredModelsNotice";
import "./models.css";

export function ModelsSettings({ onChangeLanguages }: { onChangeLanguages: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="models" data-section-content="models">
      <div className="models__header">
        <h2 className="models__title">{t("settings.models.title")}</h2>
        <button type="button" className="models__link" onClick={onChangeLanguages}>
          {t("settings.models.changeLanguages")}
        </button>
      </div>
      <RetiredModelsNotice />
      <LanguageModelCard />
      <p className="models__note">{t("settings.models.languageNote")}</p>
    </div>
  );
}
