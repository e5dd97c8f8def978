import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { Dropdown, SettingRow } from "../../ui";

const average = "average";

// The input channel of a microphone with several; hidden for a one-channel device.
export function ChannelSelector() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const microphone = settings?.selected_microphone;
  const deviceName = !microphone || microphone === "Default" ? "default" : microphone;
  const [count, setCount] = useState(1);

  useEffect(() => {
    let current = true;
    setCount(1);
    commands.getMicrophoneChannels(deviceName).then(
      (result) => {
        if (current && result.status === "ok") setCount(result.data);
      },
      (error: unknown) => {
        if (current) console.error("Failed to get microphone channel count:", error);
      },
    );
    return () => {
      current = false;
    };
  }, [deviceName]);

  if (count <= 1) return null;
  const channel = settings?.selected_channel;
  const selected = channel == null || channel >= count ? average : String(channel);
  const options = [
    { value: average, label: t("settings.sound.channel.average") },
    ...Array.from({ length: count }, (_, i) => ({ value: String(i), label: t("settings.sound.channel.channel", { n: i + 1 }) })),
  ];
  return (
    <SettingRow grouped title={t("settings.sound.channel.title")} description={t("settings.sound.channel.description")}>
      <Dropdown
        options={options}
        selectedValue={selected}
        onSelect={(value) => void updateSetting("selected_channel", value === average ? null : Number(value))}
        disabled={isUpdating("selected_channel")}
      />
    </SettingRow>
  );
}
