import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AvailableAccelerators } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { acceleratorChoices, acceleratorWrites, shownAccelerator } from "./accelerators";
import { loadAccelerators } from "./pageCommands";
import { SettingSelectRow } from "./SettingSelectRow";

export function HardwareAccelerationRow() {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators>({ transcribe: [], gpu_devices: [] });
  const key = "settings.advanced.hardwareAcceleration";

  useEffect(() => {
    let live = true;
    void loadAccelerators().then((answer) => {
      if (live) setAvailable(answer);
    });
    return () => {
      live = false;
    };
  }, [i18n.language]);

  const choices = acceleratorChoices(available, t(`${key}.auto`));
  const choose = async (value: string) => {
    const { device, accelerator } = acceleratorWrites(value);
    await updateSetting("transcribe_gpu_device", device);
    await updateSetting("transcribe_accelerator", accelerator);
  };

  return (
    <SettingSelectRow
      title={t(`${key}.title`)}
      description={t(`${key}.description`)}
      options={choices}
      selected={shownAccelerator(settings?.transcribe_accelerator, settings?.transcribe_gpu_device, choices)}
      onSelect={(value) => void choose(value)}
      disabled={isUpdating("transcribe_accelerator") || isUpdating("transcribe_gpu_device")}
    />
  );
}
