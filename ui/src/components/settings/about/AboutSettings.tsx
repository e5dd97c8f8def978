// The About section: version, language and theme, release notes, links, folders and thanks.
import { useTranslation } from "react-i18next";
import logo from "../../../assets/noru-logo.png";
import { addresses } from "../../../config/addresses";
import { opener } from "../../../ipc";
import { useSettings } from "../../../stores/settings";
import { Button, SettingRow, SettingsGroup, ToggleRow } from "../../ui";
import { AppLanguageSelector } from "./AppLanguageSelector";
import { DirectoryRow } from "./DirectoryRow";
import { folders } from "./folders";
import { ThemeSelector } from "./ThemeSelector";
import { useAppVersion } from "./useAppVersion";
import "./about.css";

const a = "settings.about";

async function openLink(url: string, failure: string) {
  try {
    await opener.openUrl(url);
  } catch (error) {
    console.error(failure, error);
  }
}

export function AboutSettings() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const version = useAppVersion();

  return (
    <div className="about-settings">
      <img src={logo} alt="" draggable={false} className="about-settings__logo" />
      <SettingsGroup title={t(`${a}.title`)}>
        <AppLanguageSelector />
        <ThemeSelector />
        <SettingRow grouped title={t(`${a}.version.title`)} description={t(`${a}.version.description`)}>
          {/* Nothing rather than a guess when the version can't be read. */}
          <span className="about-settings__version" data-app-version>
            {version ? `v${version}` : ""}
          </span>
        </SettingRow>
        <ToggleRow
          grouped
          label={t(`${a}.whatsNewUpdates.label`)}
          description={t(`${a}.whatsNewUpdates.description`)}
          checked={settings?.show_whats_new_on_update ?? true}
          updating={isUpdating("show_whats_new_on_update")}
          onChange={(enabled) => void updateSetting("show_whats_new_on_update", enabled)}
        />
        <SettingRow
          grouped
          title={t(`${a}.supportDevelopment.title`)}
          description={t(`${a}.supportDevelopment.description`)}
        >
          <Button variant="primary" onClick={() => void openLink(addresses.donate, "Failed to open donate link:")}>
            {t(`${a}.supportDevelopment.button`)}
          </Button>
        </SettingRow>
        <SettingRow grouped title={t(`${a}.sourceCode.title`)} description={t(`${a}.sourceCode.description`)}>
          <Button variant="secondary" onClick={() => void openLink(addresses.source, "Failed to open source link:")}>
            {t(`${a}.sourceCode.button`)}
          </Button>
        </SettingRow>
        <DirectoryRow folder={folders.appData} />
        <DirectoryRow folder={folders.log} />
      </SettingsGroup>
      <SettingsGroup title={t(`${a}.acknowledgments.title`)}>
        {/* The library's own name, the same in every language. */}
        <SettingRow grouped layout="stacked" title="ggml" description={t(`${a}.acknowledgments.ggml.description`)}>
          <p className="about-settings__details">{t(`${a}.acknowledgments.ggml.details`)}</p>
        </SettingRow>
      </SettingsGroup>
    </div>
  );
}
