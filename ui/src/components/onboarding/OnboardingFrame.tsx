// Stand-in until the onboarding frame lands: the frame's rows and slots, without its drawing.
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

const frameStyle = { width: 720, height: 600, display: "grid", gridTemplateRows: "48px 1fr 76px", margin: "auto" };

export function OnboardingFrame(props: OnboardingFrameProps) {
  const { progress, pill, left, onBack, hint, hintTone = "quiet", primary, children } = props;
  const { t } = useTranslation();
  const step = progress && { step: progress.index + 1, count: progress.count };
  return (
    <div data-onboarding="" style={frameStyle}>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", padding: "0 20px" }}>
        {step && (
          <span role="img" aria-label={t("onboarding.shell.progress", { defaultValue: "Step {{step}} of {{count}}", ...step })} />
        )}
        {pill}
      </div>
      <div style={{ minHeight: 0, display: "flex", flexDirection: "column" }}>{children}</div>
      <div style={{ display: "flex", alignItems: "center", gap: 12, padding: "0 20px" }}>
        {left ??
          (onBack && (
            <button type="button" onClick={onBack}>
              {t("onboarding.shell.back", { defaultValue: "Back" })}
            </button>
          ))}
        <div style={{ flex: 1, fontSize: "var(--text-small)" }} data-hint-tone={hintTone}>
          {hint}
        </div>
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

export function ScreenMain({ title, subtitle, above, layout = "center", children }: ScreenMainProps) {
  return (
    <div style={{ flex: 1, display: "flex", flexDirection: "column", alignItems: "center", padding: "0 40px" }}>
      <header style={{ textAlign: "center" }}>
        {above}
        <h1 style={{ fontSize: "var(--text-title)", margin: 0 }}>{title}</h1>
        {subtitle && <div>{subtitle}</div>}
      </header>
      <div style={layout === "center" ? { flex: "1 1 12px", minHeight: 12, maxHeight: 28 } : { height: 20 }} />
      <div style={{ display: "flex", flexDirection: "column", alignItems: "center" }}>{children}</div>
    </div>
  );
}
