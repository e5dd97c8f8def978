// Stand-in for the onboarding frame while its own module is written elsewhere: the same inputs,
// the plainest drawing.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Progress } from "./screens";

export type OnboardingFrameProps = {
  progress?: Progress;
  pill?: ReactNode;
  left?: ReactNode;
  onBack?: () => void;
  hint?: ReactNode;
  hintTone?: "quiet" | "warning";
  primary?: ReactNode;
  children?: ReactNode;
};

export function OnboardingFrame({ progress, pill, left, onBack, hint, hintTone = "quiet", primary, children }: OnboardingFrameProps) {
  const { t } = useTranslation();
  return (
    <div data-onboarding="" style={{ width: 720, height: 600, margin: "auto", display: "grid", gridTemplateRows: "48px 1fr 76px", userSelect: "none", cursor: "default" }}>
      <div>
        {progress && (
          <span aria-label={t("onboarding.shell.progress", { step: progress.index + 1, count: progress.count })} />
        )}
        {pill}
      </div>
      <div style={{ minHeight: 0 }}>{children}</div>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        {left ??
          (onBack && (
            <button type="button" onClick={onBack}>
              {t("onboarding.shell.back")}
            </button>
          ))}
        <span data-tone={hintTone} style={{ flex: 1 }}>
          {hint}
        </span>
        {primary}
      </div>
    </div>
  );
}

export type ScreenMainProps = {
  title: ReactNode;
  subtitle?: ReactNode;
  above?: ReactNode;
  layout?: "center" | "top";
  children?: ReactNode;
};

export function ScreenMain({ title, subtitle, above, children }: ScreenMainProps) {
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <header>
        {above}
        <h1>{title}</h1>
        {subtitle !== undefined && <p>{subtitle}</p>}
      </header>
      <div style={{ flex: 1, minHeight: 0 }}>{children}</div>
    </div>
  );
}
