import type { CSSProperties, ReactNode } from "react";
import { ResetButton } from "./ResetButton";
import { SettingRow, type DescriptionMode } from "./SettingRow";
import "./controls.css";

export interface SliderRowProps {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  label: string;
  description?: ReactNode;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  showValue?: boolean;
  valueFormat?: (value: number) => string;
  onReset?: () => void;
  resetting?: boolean;
}

const twoDecimals = (value: number) => value.toFixed(2);

// The share of the track left of the thumb, 0 to 1.
export function sliderFill(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(Math.max((value - min) / (max - min), 0), 1);
}

export function SliderRow({
  value,
  onChange,
  min,
  max,
  step = 0.01,
  disabled = false,
  label,
  description,
  descriptionMode,
  grouped,
  showValue = true,
  valueFormat = twoDecimals,
  onReset,
  resetting = false,
}: SliderRowProps) {
  const formatted = valueFormat(value);
  const fill = { "--slider-fill": `${sliderFill(value, min, max) * 100}%` } as CSSProperties;
  return (
    <SettingRow
      title={label}
      description={description}
      descriptionMode={descriptionMode}
      grouped={grouped}
      disabled={disabled}
      layout="horizontal"
    >
      <div className="noru-slider-row">
        <input
          type="range"
          className="noru-slider noru-slider-row__input"
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          aria-label={label}
          aria-valuetext={formatted}
          style={fill}
          onChange={(event) => onChange(Number(event.target.value))}
        />
        {showValue && <span className="noru-slider-row__value">{formatted}</span>}
        {onReset && (
          <ResetButton
            onClick={onReset}
            disabled={resetting}
            setting={label}
          />
        )}
      </div>
    </SettingRow>
  );
}
