// The sound theme and a button that plays its start and then its stop sound.
import { Play } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { SoundTheme } from "../../../bindings";
import { useSettings, useSettingsStore } from "../../../stores/settings";
import { Button, Dropdown, SettingRow, Tooltip } from "../../ui";

// Not translated, like the theme names.
const PREVIEW_LABEL = "Preview sound theme (plays start then stop)";

export function SoundThemeRow() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const customSounds = useSettingsStore((s) => s.customSounds);
  const checkCustomSounds = useSettingsStore((s) => s.checkCustomSounds);
  const playTestSound = useSettingsStore((s) => s.playTestSound);

  useEffect(() => {
    void checkCustomSounds();
  }, [checkCustomSounds]);

  const options: { value: SoundTheme; label: string }[] = [
    { value: "marimba", label: "Marimba" },
    { value: "pop", label: "Pop" },
    ...(customSounds.start && customSounds.stop ? [{ value: "custom" as const, label: "Custom" }] : []),
  ];

  const preview = async () => {
    await playTestSound("start");
    await playTestSound("stop");
  };

  return (
    <SettingRow
      grouped
      title={t("settings.debug.soundTheme.title")}
      description={t("settings.debug.soundTheme.description")}
    >
      <div className="debug-settings__sound">
        <Dropdown
          options={options}
          selectedValue={settings?.sound_theme ?? "marimba"}
          onSelect={(value) => void updateSetting("sound_theme", value as SoundTheme)}
          onOpen={() => void checkCustomSounds()}
        />
        <Tooltip text={PREVIEW_LABEL}>
          <Button variant="ghost" size="sm" aria-label={PREVIEW_LABEL} onClick={() => void preview()}>
            <Play size={16} aria-hidden="true" />
          </Button>
        </Tooltip>
      </div>
    </SettingRow>
  );
}
