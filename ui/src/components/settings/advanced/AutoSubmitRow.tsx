import { useTranslation } from "react-i18next";
import type { AutoSubmitKey } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { SettingSelectRow } from "./SettingSelectRow";

// Two settings behind one choice: "off" is `auto_submit` false, any key turns it on.
export function AutoSubmitRow() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const enabled = settings?.auto_submit ?? false;
  const key = "settings.advanced.autoSubmit";
  const options = [
    { value: "off", label: t(`${key}.options.off`) },
    { value: "enter", label: t(`${key}.options.enter`) },
    { value: "ctrl_enter", label: t(`${key}.options.ctrlEnter`) },
    { value: "cmd_enter", label: t(`${key}.options.superEnter`) },
  ];
  const choose = async (value: string) => {
    if (value === "off") {
      await updateSetting("auto_submit", false);
      return;
    }
    await updateSetting("auto_submit_key", value as AutoSubmitKey);
    if (!enabled) await updateSetting("auto_submit", true);
  };
  return (
    <SettingSelectRow
      title={t(`${key}.title`)}
      description={t(`${key}.description`)}
      options={options}
      selected={enabled ? (settings?.auto_submit_key ?? "enter") : "off"}
      onSelect={(value) => void choose(value)}
      disabled={isUpdating("auto_submit") || isUpdating("auto_submit_key")}
    />
  );
}
