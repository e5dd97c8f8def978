import { useTranslation } from "react-i18next";
import type { AudioDevice } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { Dropdown, ResetButton, SettingRow, SliderRow, ToggleRow } from "../../ui";
import { ChannelSelector } from "./ChannelSelector";

interface DeviceRowProps {
  name: "microphone" | "outputDevice";
  settingKey: "selected_microphone" | "selected_output_device";
  devices: AudioDevice[];
  refresh: () => Promise<void>;
  off?: boolean;
}

function DeviceRow({ name, settingKey, devices, refresh, off = false }: DeviceRowProps) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting, resetSetting } = useSettings();
  const updating = isUpdating(settingKey);
  const stored = settings?.[settingKey] ?? "Default";
  const empty = devices.length === 0;
  return (
    <SettingRow
      grouped
      disabled={off}
      title={t(`settings.sound.${name}.title`)}
      description={t(`settings.sound.${name}.description`)}
    >
      <Dropdown
        options={devices.map((device) => ({ value: device.name, label: device.name }))}
        selectedValue={stored === "default" ? "Default" : stored}
        onSelect={(value) => void updateSetting(settingKey, value)}
        onOpen={() => void refresh()}
        placeholder={isLoading || empty ? t("settings.sound.loading") : t(`settings.sound.${name}.placeholder`)}
        disabled={off || updating || isLoading || empty}
      />
      <ResetButton onClick={() => void resetSetting(settingKey)} disabled={off || updating} />
    </SettingRow>
  );
}

export function SoundSettings() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting, audioDevices, outputDevices, refreshAudioDevices, refreshOutputDevices } =
    useSettings();
  const feedback = settings?.audio_feedback ?? false;
  return (
    <>
      <DeviceRow
        name="microphone"
        settingKey="selected_microphone"
        devices={audioDevices}
        refresh={refreshAudioDevices}
      />
      <ChannelSelector />
      <ToggleRow
        grouped
        label={t("settings.sound.muteWhileRecording.title")}
        description={t("settings.sound.muteWhileRecording.description")}
        checked={settings?.mute_while_recording ?? false}
        onChange={(enabled) => void updateSetting("mute_while_recording", enabled)}
        updating={isUpdating("mute_while_recording")}
      />
      <ToggleRow
        grouped
        accent="gold"
        label={t("settings.sound.audioFeedback.title")}
        description={t("settings.sound.audioFeedback.description")}
        checked={feedback}
        onChange={(enabled) => void updateSetting("audio_feedback", enabled)}
        updating={isUpdating("audio_feedback")}
      />
      <DeviceRow
        name="outputDevice"
        settingKey="selected_output_device"
        devices={outputDevices}
        refresh={refreshOutputDevices}
        off={!feedback}
      />
      <SliderRow
        grouped
        label={t("settings.sound.volume.title")}
        description={t("settings.sound.volume.description")}
        min={0}
        max={1}
        step={0.01}
        value={settings?.audio_feedback_volume ?? 0.5}
        onChange={(volume) => void updateSetting("audio_feedback_volume", volume)}
        valueFormat={(volume) => `${Math.round(volume * 100)}%`}
        disabled={!feedback}
      />
    </>
  );
}
