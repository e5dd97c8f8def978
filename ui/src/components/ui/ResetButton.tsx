import { RotateCcw } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import "./controls.css";

export interface ResetButtonProps {
  onClick: () => void;
  disabled?: boolean;
  // Without an accessible name, `setting` names what is reset.
  accessibleName?: string;
  setting?: string;
  children?: ReactNode;
}

export function ResetButton({ onClick, disabled = false, accessibleName, setting, children }: ResetButtonProps) {
  const { t } = useTranslation();
  const label = accessibleName ?? (setting !== undefined ? t("common.resetSetting", { setting }) : undefined);
  return (
    <button type="button" className="noru-reset" onClick={onClick} disabled={disabled} aria-label={label}>
      {children ?? <RotateCcw size={16} aria-hidden="true" />}
    </button>
  );
}
