import type { AppSettings } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { ToggleRow, type TooltipPosition } from "../../ui";

type BooleanKey = {
  [K in keyof AppSettings]-?: NonNullable<AppSettings[K]> extends boolean ? K : never;
}[keyof AppSettings];

export type SettingToggleProps = {
  setting: BooleanKey;
  // The value shown while the key is missing.
  assumed: boolean;
  label: string;
  description: string;
  tooltipPosition?: TooltipPosition;
};

export function SettingToggle({ setting, assumed, label, description, tooltipPosition }: SettingToggleProps) {
  const { settings, updateSetting, isUpdating } = useSettings();
  return (
    <ToggleRow
      grouped
      label={label}
      description={description}
      tooltipPosition={tooltipPosition}
      checked={(settings?.[setting] as boolean | undefined) ?? assumed}
      updating={isUpdating(setting)}
      onChange={(enabled) => void updateSetting(setting, enabled as never)}
    />
  );
}
