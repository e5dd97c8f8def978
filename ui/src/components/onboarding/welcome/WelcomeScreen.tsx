// The first step: the languages the user dictates in, and the interface language.
import { useTranslation } from "react-i18next";
import logo from "../../../assets/noru-logo.png";
import { formatLanguageList, isWeakLanguage, modelCatalog, modelSupportsLanguage } from "../../../lib/catalog";
import { useOnboardingStore } from "../../../stores/onboarding";
import { useSettingsStore } from "../../../stores/settings";
import { AppLanguagePill } from "../AppLanguagePill";
import { LanguagePicker } from "../LanguagePicker";
import { OnboardingButton } from "../OnboardingButton";
import { OnboardingFrame, ScreenMain } from "../OnboardingFrame";
import type { Progress } from "../screens";
import { ChineseScriptQuestion } from "./ChineseScriptQuestion";
import { chineseLanguagesOf, scriptSetting } from "./chineseScripts";

type Props = { progress: Progress; onContinue: () => void };

// A confirmed curated model that no longer covers every language is forgotten with the change.
function keptModelId(modelId: string | null, languages: readonly string[]): string | null {
  const model = modelCatalog.curatedModels.find((entry) => entry.id === modelId);
  if (!model) return modelId;
  return languages.every((code) => modelSupportsLanguage(model, code)) ? modelId : null;
}

export function WelcomeScreen({ progress, onContinue }: Props) {
  const { t, i18n } = useTranslation();
  const languages = useOnboardingStore((s) => s.languages);
  const script = useOnboardingStore((s) => s.script);
  const preview = useOnboardingStore((s) => s.preview);
  const chinese = chineseLanguagesOf(languages);
  const weak = languages.filter(isWeakLanguage);

  const changeLanguages = (next: string[]) => {
    const { modelId, set } = useOnboardingStore.getState();
    set({ languages: next, modelId: keptModelId(modelId, next) });
  };

  const proceed = () => {
    if (!preview) {
      const { updateSetting } = useSettingsStore.getState();
      void updateSetting("spoken_languages", [...languages]);
      if (chinese.length > 0) void updateSetting("chinese_script", scriptSetting(script));
    }
    onContinue();
  };

  let hint;
  if (languages.length === 0) {
    hint = t("onboarding.welcome.hint.pickOne");
  } else if (weak.length > 0) {
    hint = t("onboarding.welcome.hint.weak", {
      count: weak.length,
      languages: formatLanguageList(weak, i18n.language),
    });
  }

  return (
    <OnboardingFrame
      progress={progress}
      pill={<AppLanguagePill preview={preview} />}
      hint={hint}
      hintTone={languages.length > 0 && weak.length > 0 ? "warning" : "quiet"}
      primary={
        <OnboardingButton disabled={languages.length === 0} onClick={proceed}>
          {t("onboarding.shell.continue")}
        </OnboardingButton>
      }
    >
      <ScreenMain
        layout="top"
        align="stretch"
        above={<img className="welcome-logo" src={logo} alt="" height={72} draggable={false} />}
        title={t("onboarding.welcome.title")}
        subtitle={t("onboarding.welcome.subtitle")}
      >
        <div className="welcome-panel">
          <LanguagePicker
            languages={languages}
            onChange={changeLanguages}
            optionsLabel={t("onboarding.welcome.languagesLabel")}
            noMatch={(query) => t("onboarding.welcome.noMatch", { query })}
            focusAfterMs={50}
          />
        </div>
        {chinese.length > 0 && (
          <ChineseScriptQuestion
            languages={chinese}
            script={script}
            onChange={(choice) => useOnboardingStore.getState().set({ script: choice })}
          />
        )}
      </ScreenMain>
    </OnboardingFrame>
  );
}
