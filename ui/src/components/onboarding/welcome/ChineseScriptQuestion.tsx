// Which characters to write, asked when a Chinese language is chosen.
import { useTranslation } from "react-i18next";
import { formatLanguageList } from "../../../lib/catalog";
import type { OnboardingChineseScript } from "../../../stores/onboarding";
import { classNames } from "../../ui/classNames";
import { scriptChoices } from "./chineseScripts";

type Props = {
  languages: readonly string[];
  script: OnboardingChineseScript;
  onChange: (script: OnboardingChineseScript) => void;
};

export function ChineseScriptQuestion({ languages, script, onChange }: Props) {
  const { t, i18n } = useTranslation();
  return (
    <section className="chinese-script">
      <p className="chinese-script__question">
        {t("onboarding.welcome.chinese.question", { languages: formatLanguageList(languages, i18n.language) })}
      </p>
      <div className="chinese-script__choices" role="radiogroup" aria-label={t("onboarding.welcome.chinese.label")}>
        {scriptChoices.map((choice) => (
          <button
            key={choice.id}
            type="button"
            role="radio"
            aria-checked={choice.id === script}
            className={classNames("chinese-script__choice", choice.id === script && "is-checked")}
            onClick={() => onChange(choice.id)}
          >
            <span className="chinese-script__characters font-cjk-subset" lang={choice.textLanguage}>
              {choice.characters}
            </span>
            <span>{t(`onboarding.welcome.chinese.${choice.id}`)}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
