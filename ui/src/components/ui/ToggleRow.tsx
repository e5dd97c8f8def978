import type { ReactNode } from "react";
import { SettingRow, type DescriptionMode, type TooltipPosition } from "./SettingRow";
import { ToggleSwitch, type ToggleAccent } from "./ToggleSwitch";
import "./controls.css";

export interface ToggleRowProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  updating?: boolean;
  label: string;
  description?: ReactNode;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  tooltipPosition?: TooltipPosition;
  accent?: ToggleAccent;
}

export function ToggleRow({
  checked,
  onChange,
  disabled = false,
  updating = false,
  label,
  description,
  descriptionMode,
  grouped,
  tooltipPosition,
  accent,
}: ToggleRowProps) {
  return (
    <SettingRow
      title={label}
      description={description}
      descriptionMode={descriptionMode}
      grouped={grouped}
      disabled={disabled}
      tooltipPosition={tooltipPosition}
    >
      <span className="noru-toggle-row__switch" aria-busy={updating || undefined}>
        {/* While a write is in flight a second toggle would race it. */}
        <ToggleSwitch
          checked={checked}
          onChange={onChange}
          disabled={disabled || updating}
          accessibleName={label}
          accent={accent}
        />
        {updating && <span className="noru-spinner noru-toggle-row__spinner" aria-hidden="true" />}
      </span>
    </SettingRow>
  );
}
