// The fixed frame of every onboarding and migration screen, and the body layout inside it.
import { createContext, useContext, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../ui/classNames";
import type { Progress } from "./screens";
import "./onboarding.css";

// The flow's current step, carried on the frame for whoever drives the screens from outside.
export const FlowStepContext = createContext<string | undefined>(undefined);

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
  const step = useContext(FlowStepContext);
  return (
    <div className="onboarding-host">
      <div className="onboarding-frame" data-onboarding="" data-step={step}>
        <header className="onboarding-frame__top">
          {progress && (
            <div
              className="onboarding-progress"
              role="img"
              aria-label={t("onboarding.shell.progress", { step: progress.index + 1, count: progress.count })}
            >
              {Array.from({ length: progress.count }, (_, index) => (
                <span
                  key={index}
                  className={classNames(
                    "onboarding-progress__pill",
                    index === progress.index && "is-current",
                    index < progress.index && "is-done",
                  )}
                />
              ))}
            </div>
          )}
          <div className="onboarding-frame__pill">{pill}</div>
        </header>
        <div className="onboarding-frame__body">{children}</div>
        <footer className="onboarding-frame__bottom">
          <div className="onboarding-frame__left">
            {left ??
              (onBack && (
                <button type="button" className="onboarding-back" onClick={onBack}>
                  {t("onboarding.shell.back")}
                </button>
              ))}
          </div>
          <div
            className={classNames("onboarding-frame__hint", hintTone === "warning" && "is-warning")}
            data-hint-tone={hint ? hintTone : undefined}
          >
            {hint}
          </div>
          <div className="onboarding-frame__primary">{primary}</div>
        </footer>
      </div>
    </div>
  );
}

export type ScreenMainProps = {
  title: ReactNode;
  subtitle?: ReactNode;
  above?: ReactNode;
  layout?: "center" | "top";
  align?: "center" | "stretch";
  children?: ReactNode;
};

export function ScreenMain({ title, subtitle, above, layout = "center", align = "center", children }: ScreenMainProps) {
  return (
    <div className={classNames("screen-main", `screen-main--${layout}`, `screen-main--${align}`)}>
      <div className="screen-main__header">
        {above}
        <h1 className="screen-main__title">{title}</h1>
        {subtitle && <p className="screen-main__subtitle">{subtitle}</p>}
      </div>
      <div className="screen-main__spacer" />
      <div className="screen-main__content">{children}</div>
    </div>
  );
}
