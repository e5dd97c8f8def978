import type { ReactNode } from "react";
import { Dropdown, SettingRow, type DropdownOption, type TooltipPosition } from "../../ui";

export type SettingSelectRowProps = {
  title: string;
  description: string;
  options: DropdownOption[];
  selected: string | undefined;
  onSelect: (value: string) => void;
  disabled?: boolean;
  placeholder?: string;
  tooltipPosition?: TooltipPosition;
  children?: ReactNode;
};

// A grouped row whose control is one dropdown, with anything the row shows under it.
export function SettingSelectRow({
  title,
  description,
  options,
  selected,
  onSelect,
  disabled,
  placeholder,
  tooltipPosition,
  children,
}: SettingSelectRowProps) {
  return (
    <SettingRow grouped title={title} description={description} tooltipPosition={tooltipPosition}>
      <div className="advanced-control">
        <Dropdown
          options={options}
          selectedValue={selected}
          onSelect={onSelect}
          disabled={disabled}
          placeholder={placeholder}
        />
        {children}
      </div>
    </SettingRow>
  );
}
