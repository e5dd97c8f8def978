import { useTranslation } from "react-i18next";
import { ShortcutRow } from "../../shortcuts";
import { SettingsGroup } from "../../ui";
import { PostProcessingSettingsApi } from "./PostProcessingSettingsApi";
import { PostProcessingSettingsPrompts } from "./PostProcessingSettingsPrompts";
import "./postProcessing.css";

export function PostProcessingSettings() {
  const { t } = useTranslation();
  return (
    <div className="post-processing" data-section-content="postprocessing">
      <SettingsGroup title={t("settings.postProcessing.hotkey.title")}>
        <ShortcutRow bindingId="transcribe_with_post_process" />
      </SettingsGroup>
      <SettingsGroup title={t("settings.postProcessing.api.title")}>
        <PostProcessingSettingsApi />
      </SettingsGroup>
      <SettingsGroup title={t("settings.postProcessing.prompts.title")}>
        <PostProcessingSettingsPrompts />
      </SettingsGroup>
    </div>
  );
}
