import { classNames } from "./classNames";
import "./controls.css";

export type ToggleAccent = "periwinkle" | "gold";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  accessibleName?: string;
  accent?: ToggleAccent;
}

export function ToggleSwitch({ checked, onChange, disabled = false, accessibleName, accent = "periwinkle" }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={accessibleName}
      disabled={disabled}
      className={classNames("noru-switch", `noru-switch--${accent}`)}
      onClick={() => onChange(!checked)}
    >
      <span className="noru-switch__knob" aria-hidden="true" />
    </button>
  );
}
