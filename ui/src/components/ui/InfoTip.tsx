import { Info } from "lucide-react";
import type { ReactNode } from "react";
import { Tooltip } from "./Tooltip";
import type { TooltipSide } from "./tooltipPlacement";
import "./controls.css";

export interface InfoTipProps {
  title?: ReactNode;
  text: ReactNode;
  placement?: TooltipSide;
}

export function InfoTip({ title, text, placement = "above" }: InfoTipProps) {
  return (
    <Tooltip title={title} text={text} placement={placement} openOnPress>
      {/* The accessible name stays English in every language. */}
      <button type="button" className="noru-infotip" aria-label="More information">
        <Info size={16} aria-hidden="true" />
      </button>
    </Tooltip>
  );
}
