import { useTranslation } from "react-i18next";
import type { ClipboardHandling, OverlayPosition, OverlayStyle, VadBackend } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { SettingsGroup } from "../../ui";
import { AutoSubmitRow } from "./AutoSubmitRow";
import { CustomWordsRow } from "./CustomWordsRow";
import { HardwareAccelerationRow } from "./HardwareAccelerationRow";
import { HistoryLimitRow } from "./HistoryLimitRow";
import { KeyboardImplementationRow } from "./KeyboardImplementationRow";
import { LimitAutoLanguagesRow } from "./LimitAutoLanguagesRow";
import { PasteMethodRow } from "./PasteMethodRow";
import { RecordingRetentionPeriodSelector } from "./RecordingRetentionPeriodSelector";
import { SettingSelectRow } from "./SettingSelectRow";
import { SettingToggle } from "./SettingToggle";
import { UnloadModelRow } from "./UnloadModelRow";
import "./advanced.css";

const a = "settings.advanced";

export function AdvancedSettings() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const overlayStyle = settings?.overlay_style ?? "live";
  const options = (row: string, values: [string, string][]) =>
    values.map(([value, label]) => ({ value, label: t(`${a}.${row}.options.${label}`) }));
  const toggle = (row: string) => ({ label: t(`${a}.${row}.title`), description: t(`${a}.${row}.description`) });

  return (
    <div className="advanced-settings">
      <SettingsGroup title={t(`${a}.groups.app`)}>
        <SettingToggle setting="start_hidden" assumed={false} tooltipPosition="bottom" {...toggle("startHidden")} />
        <SettingToggle setting="autostart_enabled" assumed={false} {...toggle("autostart")} />
        <SettingToggle setting="show_tray_icon" assumed tooltipPosition="bottom" {...toggle("showTrayIcon")} />
        <SettingSelectRow
          title={t(`${a}.overlay.title`)}
          description={t(`${a}.overlay.description`)}
          options={options("overlay", [
            ["none", "none"],
            ["minimal", "minimal"],
            ["live", "live"],
          ])}
          selected={overlayStyle}
          onSelect={(value) => void updateSetting("overlay_style", value as OverlayStyle)}
        />
        {overlayStyle !== "none" && (
          <SettingSelectRow
            title={t(`${a}.overlayPosition.title`)}
            description={t(`${a}.overlayPosition.description`)}
            options={options("overlayPosition", [
              ["bottom", "bottom"],
              ["top", "top"],
            ])}
            selected={settings?.overlay_position === "top" ? "top" : "bottom"}
            onSelect={(value) => void updateSetting("overlay_position", value as OverlayPosition)}
          />
        )}
        <UnloadModelRow />
        <SettingToggle setting="experimental_enabled" assumed={false} {...toggle("experimentalFeatures")} />
      </SettingsGroup>

      <SettingsGroup title={t(`${a}.groups.output`)}>
        <PasteMethodRow />
        <SettingSelectRow
          title={t(`${a}.clipboardHandling.title`)}
          description={t(`${a}.clipboardHandling.description`)}
          options={options("clipboardHandling", [
            ["dont_modify", "dontModify"],
            ["copy_to_clipboard", "copyToClipboard"],
          ])}
          selected={settings?.clipboard_handling ?? "dont_modify"}
          onSelect={(value) => void updateSetting("clipboard_handling", value as ClipboardHandling)}
        />
        <AutoSubmitRow />
      </SettingsGroup>

      <SettingsGroup title={t(`${a}.groups.transcription`)}>
        <SettingToggle setting="vad_enabled" assumed {...toggle("vad")} />
        <SettingToggle setting="long_form_chunking" assumed {...toggle("longFormChunking")} />
        <SettingToggle setting="filler_word_removal_enabled" assumed {...toggle("fillerWordRemoval")} />
        <CustomWordsRow />
        <SettingToggle
          setting="append_trailing_space"
          assumed={false}
          label={t("settings.debug.appendTrailingSpace.title")}
          description={t("settings.debug.appendTrailingSpace.description")}
        />
      </SettingsGroup>

      <SettingsGroup title={t(`${a}.groups.history`)}>
        <HistoryLimitRow />
        <RecordingRetentionPeriodSelector />
      </SettingsGroup>

      {settings?.experimental_enabled && (
        <SettingsGroup title={t(`${a}.groups.experimental`)}>
          <SettingToggle setting="post_process_enabled" assumed={false} {...toggle("postProcessing")} />
          <KeyboardImplementationRow />
          <HardwareAccelerationRow />
          <SettingToggle setting="lazy_stream_close" assumed={false} {...toggle("lazyStreamClose")} />
          <SettingSelectRow
            title={t(`${a}.vadBackend.title`)}
            description={t(`${a}.vadBackend.description`)}
            options={options("vadBackend", [
              ["silero", "silero"],
              ["earshot", "earshot"],
            ])}
            selected={settings?.vad_backend ?? "silero"}
            onSelect={(value) => void updateSetting("vad_backend", value as VadBackend)}
          />
          <LimitAutoLanguagesRow />
        </SettingsGroup>
      )}
    </div>
  );
}
