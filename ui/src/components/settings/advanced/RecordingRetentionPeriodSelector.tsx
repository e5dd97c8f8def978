import { useTranslation } from "react-i18next";
import type { RecordingRetentionPeriod } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { SettingSelectRow } from "./SettingSelectRow";

export function RecordingRetentionPeriodSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const key = "settings.advanced.recordingRetention";
  const options = [
    { value: "never", label: t(`${key}.options.never`) },
    { value: "preserve_limit", label: t(`${key}.options.preserveLimit`, { count: settings?.history_limit ?? 5 }) },
    { value: "days3", label: t(`${key}.options.days3`) },
    { value: "weeks2", label: t(`${key}.options.weeks2`) },
    { value: "months3", label: t(`${key}.options.months3`) },
  ];
  return (
    <SettingSelectRow
      title={t(`${key}.title`)}
      description={t(`${key}.description`)}
      placeholder={t(`${key}.placeholder`)}
      options={options}
      selected={settings?.recording_retention_period ?? "never"}
      onSelect={(value) => void updateSetting("recording_retention_period", value as RecordingRetentionPeriod)}
    />
  );
}
