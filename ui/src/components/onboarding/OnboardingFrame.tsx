// The fixed frame of the onboarding and migration screens: a top bar with the step pills, the
// screen's body, and a bottom bar with back (or a custom start element), a hint and the main button.
import type { CSSProperties, ReactNode } from "react";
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

const frame: CSSProperties = {
  display: "grid",
  gridTemplateRows: "48px 1fr 76px",
  width: 720,
  maxWidth: "100vw",
  height: 600,
  maxHeight: "100vh",
  margin: "0 auto",
  userSelect: "none",
  cursor: "default",
};
const bar: CSSProperties = { display: "flex", alignItems: "center", gap: 12, padding: "0 24px" };

export function OnboardingFrame({
  progress,
  pill,
  left,
  onBack,
  hint,
  hintTone = "quiet",
  primary,
  children,
}: OnboardingFrameProps) {
  const { t } = useTranslation();
  return (
    <div data-onboarding style={frame}>
      <div style={bar}>
        {progress && (
          <div
            role="img"
            aria-label={t("onboarding.shell.progress", "Step {{step}} of {{count}}", {
              step: progress.index + 1,
              count: progress.count,
            })}
            style={{ display: "flex", gap: 6 }}
          >
            {Array.from({ length: progress.count }, (_, index) => (
              <span
                key={index}
                style={{
                  width: index === progress.index ? 28 : 14,
                  height: 4,
                  borderRadius: 2,
                  transition: "width 300ms",
                  background:
                    index === progress.index
                      ? "var(--color-periwinkle)"
                      : index < progress.index
                        ? "var(--color-ink-3)"
                        : "var(--color-line)",
                }}
              />
            ))}
          </div>
        )}
        <span style={{ marginInlineStart: "auto" }}>{pill}</span>
      </div>
      <div style={{ minHeight: 0, display: "flex", flexDirection: "column", padding: "0 48px" }}>
        {children}
      </div>
      <div style={bar}>
        {left ??
          (onBack && (
            <button type="button" className="noru-button noru-button--ghost noru-button--md" onClick={onBack}>
              {t("onboarding.shell.back", "Back")}
            </button>
          ))}
        <span
          data-hint
          style={{
            marginInlineStart: "auto",
            display: "flex",
            alignItems: "center",
            gap: 8,
            fontSize: "var(--text-small)",
            color: hintTone === "warning" ? "var(--color-warning)" : "var(--color-ink-2)",
          }}
        >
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

export function ScreenMain({ title, subtitle, above, layout = "center", children }: ScreenMainProps) {
  return (
    <div style={{ display: "flex", flexDirection: "column", flex: 1, minHeight: 0 }}>
      <header style={{ textAlign: "center" }}>
        {above}
        <h1 style={{ margin: 0, fontFamily: "var(--font-display)", fontSize: "var(--text-title)" }}>{title}</h1>
        {subtitle && <p style={{ margin: "8px 0 0", color: "var(--color-ink-2)" }}>{subtitle}</p>}
      </header>
      <div style={layout === "center" ? { flex: "1 1 24px", minHeight: 16, maxHeight: 48 } : { height: 24 }} />
      <div style={{ display: "flex", flexDirection: "column", alignItems: "center", minHeight: 0 }}>{children}</div>
    </div>
  );
}
