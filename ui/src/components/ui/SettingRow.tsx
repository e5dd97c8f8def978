import type { ReactNode } from "react";
import { classNames } from "./classNames";
import { InfoTip } from "./InfoTip";
import "./controls.css";

export type DescriptionMode = "tooltip" | "inline";
export type TooltipPosition = "top" | "bottom";

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  layout?: "horizontal" | "stacked";
  disabled?: boolean;
  tooltipPosition?: TooltipPosition;
  grow?: boolean;
  children?: ReactNode;
}

export function SettingRow({
  title,
  description,
  descriptionMode = "tooltip",
  grouped = false,
  layout = "horizontal",
  disabled = false,
  tooltipPosition = "top",
  grow = false,
  children,
}: SettingRowProps) {
  const hasDescription = description != null && description !== "";
  return (
    <div
      className={classNames(
        "noru-row",
        `noru-row--${layout}`,
        grouped ? "noru-row--grouped" : "noru-row--card",
        disabled && "noru-row--disabled",
        grow && "noru-row--grow",
      )}
    >
      <div className="noru-row__text">
        <div className="noru-row__title-line">
          <span className="noru-row__title">{title}</span>
          {hasDescription && descriptionMode === "tooltip" && (
            <InfoTip text={description} placement={tooltipPosition === "bottom" ? "below" : "above"} />
          )}
        </div>
        {hasDescription && descriptionMode === "inline" && (
          <p className="noru-row__description">{description}</p>
        )}
      </div>
      <div className="noru-row__control">{children}</div>
    </div>
  );
}
