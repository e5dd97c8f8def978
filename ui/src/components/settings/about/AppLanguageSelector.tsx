// The interface language: switched at once, then stored.
import { useTranslation } from "react-i18next";
import { availableLanguages, hasCjkCharacters, resolveLanguageCode } from "../../../i18n/languages";
import { useSettings } from "../../../stores/settings";
import { Dropdown, SettingRow } from "../../ui";

const options = availableLanguages.map((language) => ({
  value: language.code,
  label: `${language.nativeName} (${language.name})`,
  content: (
    <>
      <span lang={language.code} className={hasCjkCharacters(language.nativeName) ? "font-cjk-subset" : undefined}>
        {language.nativeName}
      </span>{" "}
      ({language.name})
    </>
  ),
}));

export function AppLanguageSelector() {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const selected = resolveLanguageCode(settings?.app_language) ?? i18n.language;

  const choose = async (code: string) => {
    await i18n.changeLanguage(code);
    await updateSetting("app_language", code);
  };

  return (
    <SettingRow grouped title={t("appLanguage.title")} description={t("appLanguage.description")}>
      <div className="about-settings__wide-menu">
        <Dropdown options={options} selectedValue={selected} onSelect={(code) => void choose(code)} />
      </div>
    </SettingRow>
  );
}
