import { useTranslation } from "react-i18next";
import type { ModelUnloadTimeout } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { setModelUnloadTimeout } from "./pageCommands";
import { SettingSelectRow } from "./SettingSelectRow";

const timeouts: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"];

export function UnloadModelRow() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const shown = settings?.debug_mode ? [...timeouts, "sec15" as const] : timeouts;
  const choose = async (timeout: ModelUnloadTimeout) => {
    // The core applies it through its own command; the store only mirrors the result.
    if (await setModelUnloadTimeout(timeout)) await updateSetting("model_unload_timeout", timeout);
  };
  return (
    <SettingSelectRow
      title={t("settings.advanced.modelUnload.title")}
      description={t("settings.advanced.modelUnload.description")}
      options={shown.map((value) => ({ value, label: t(`settings.advanced.modelUnload.options.${value}`) }))}
      selected={settings?.model_unload_timeout ?? "never"}
      onSelect={(value) => void choose(value as ModelUnloadTimeout)}
    />
  );
}
