import { useTranslation } from "react-i18next";
import type { ShortcutActivation } from "../../../bindings";
import { canonicalLanguageCode, formatLanguageList } from "../../../lib/catalog";
import { useModelStore } from "../../../stores/models";
import { useSettings } from "../../../stores/settings";
import { ShortcutRow } from "../../shortcuts";
import { Dropdown, SettingRow, SettingsGroup, ToggleRow } from "../../ui";
import { LanguageSelect } from "./LanguageSelect";
import { PreferredLanguages } from "./PreferredLanguages";
import { SoundSettings } from "./SoundSettings";
import "./general.css";

const activations: ShortcutActivation[] = ["hold_or_toggle", "push_to_talk", "toggle"];
const scripts = [
  ["simplified", "简体 "],
  ["traditional_tw", "繁體 "],
  ["traditional_hk", "繁體 "],
  ["as_transcribed", ""],
] as const;

export function GeneralSettings() {
  const { t, i18n } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const currentModel = useModelStore((s) => s.currentModel);
  const model = useModelStore((s) => s.models.find((m) => m.id === s.currentModel));

  const spoken = settings?.spoken_languages ?? [];
  const script = settings?.chinese_script ?? "as_transcribed";
  const showScript =
    spoken.some((code) => ["zh", "yue"].includes(canonicalLanguageCode(code))) || script !== "as_transcribed";
  const showModel = !!model && (model.supports_language_selection || model.supports_translation);

  return (
    <div className="general-settings" data-section-content="general">
      <SettingsGroup title={t("settings.general.title")}>
        <ShortcutRow bindingId="transcribe" grouped />
        <SettingRow
          grouped
          title={t("settings.general.shortcutBehavior.title")}
          description={t("settings.general.shortcutBehavior.description")}
        >
          <div className="general-settings__wide-menu">
            <Dropdown
              options={activations.map((value) => ({
                value,
                label: t(`settings.general.shortcutBehavior.options.${value}.label`),
                description: t(`settings.general.shortcutBehavior.options.${value}.description`),
              }))}
              selectedValue={settings?.shortcut_activation ?? "hold_or_toggle"}
              onSelect={(value) => void updateSetting("shortcut_activation", value as ShortcutActivation)}
              disabled={isUpdating("shortcut_activation")}
            />
          </div>
        </SettingRow>
        <ShortcutRow bindingId="cancel" grouped />
      </SettingsGroup>

      <SettingsGroup title={t("settings.languages.title")}>
        <PreferredLanguages />
        {showScript && (
          <SettingRow
            grouped
            title={t("settings.languages.chineseScript.title")}
            description={t("settings.languages.chineseScript.description")}
          >
            <Dropdown
              options={scripts.map(([value, prefix]) => ({
                value,
                label: prefix + t(`settings.languages.chineseScript.options.${value}`),
              }))}
              selectedValue={script}
              onSelect={(value) => void updateSetting("chinese_script", value as typeof script)}
              disabled={isUpdating("chinese_script")}
            />
          </SettingRow>
        )}
      </SettingsGroup>

      {showModel && (
        <SettingsGroup title={t("settings.modelSettings.title", { model: modelLanguages(spoken, model.supported_languages, i18n.language) })}>
          {model.supports_language_selection && <LanguageSelect modelId={currentModel} model={model} />}
          {model.supports_translation && (
            <ToggleRow
              grouped
              label={t("settings.general.translateToEnglish.title")}
              description={t("settings.general.translateToEnglish.description")}
              checked={settings?.translate_to_english ?? false}
              onChange={(enabled) => void updateSetting("translate_to_english", enabled)}
              updating={isUpdating("translate_to_english")}
            />
          )}
        </SettingsGroup>
      )}

      <SettingsGroup title={t("settings.sound.title")}>
        <SoundSettings />
      </SettingsGroup>
    </div>
  );
}

// The title names the user's languages this model covers, else its first language.
function modelLanguages(spoken: readonly string[], supported: readonly string[], uiLanguage: string): string {
  const known = new Set(supported.map(canonicalLanguageCode));
  const covered = spoken.map(canonicalLanguageCode).filter((code) => known.has(code));
  const codes = covered.length > 0 ? [...new Set(covered)] : supported.slice(0, 1).map(canonicalLanguageCode);
  return formatLanguageList(codes, uiLanguage);
}
