// The microphone permission screen: a step of the flow, and shown alone by the root when a
// finished user's microphone is blocked.
import { Check, Loader2, Mic } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useOnboardingStore } from "../../stores/onboarding";
import { OnboardingButton } from "./OnboardingButton";
import { OnboardingFrame, ScreenMain } from "./OnboardingFrame";
import type { Progress } from "./screens";
import { usePermissionCheck, type PermissionCheck } from "./usePermissionCheck";

export type PermissionScreenProps = {
  progress?: Progress;
  onBack?: () => void;
  onContinue: () => void;
  // The flow's own check; without it the screen checks for itself.
  check?: PermissionCheck;
};

export function PermissionScreen(props: PermissionScreenProps) {
  return props.check ? <PermissionView {...props} check={props.check} /> : <StandalonePermissionScreen {...props} />;
}

function StandalonePermissionScreen(props: PermissionScreenProps) {
  const check = usePermissionCheck(false);
  if (!check.checked) return null;
  return <PermissionView {...props} check={check} />;
}

function PermissionView({ progress, onBack, onContinue, check }: PermissionScreenProps & { check: PermissionCheck }) {
  const { t } = useTranslation();
  const welcomeBack = useOnboardingStore((s) => s.welcomeBack);
  const { microphone } = check;
  let status;
  if (microphone === "granted") {
    status = (
      <span className="permission-row__status is-granted">
        <Check size={16} aria-hidden />
        {t("onboarding.permissions.allowed")}
      </span>
    );
  } else if (microphone === "waiting") {
    status = (
      <span className="permission-row__status">
        <Loader2 size={16} className="onboarding-spin" aria-hidden />
        {t("onboarding.permissions.waiting")}
      </span>
    );
  } else {
    status = (
      <OnboardingButton tone="outline" className="permission-row__allow" onClick={check.allow}>
        {t("onboarding.permissions.allow")}
      </OnboardingButton>
    );
  }
  return (
    <OnboardingFrame
      progress={progress}
      onBack={onBack}
      hint={check.allGranted ? undefined : t("onboarding.permissions.hintMicrophone")}
      primary={
        <OnboardingButton disabled={!check.allGranted} onClick={onContinue}>
          {t("onboarding.shell.continue")}
        </OnboardingButton>
      }
    >
      <ScreenMain
        title={t("onboarding.permissions.titleWindows")}
        subtitle={t("onboarding.permissions.subtitleWindows")}
        above={
          welcomeBack && (
            <p className="permission-welcome-back">
              <Check size={16} aria-hidden />
              {t("onboarding.permissions.welcomeBack")}
            </p>
          )
        }
      >
        <div className="permission-panel">
          <div className="permission-row" data-permission="microphone" data-state={microphone}>
            <Mic size={22} className="permission-row__icon" aria-hidden />
            <div className="permission-row__texts">
              <span className="permission-row__name">{t("onboarding.permissions.microphone.name")}</span>
              <span className="permission-row__why">
                {microphone === "waiting"
                  ? t("onboarding.permissions.turnOnWindows")
                  : t("onboarding.permissions.microphone.why")}
              </span>
            </div>
            {status}
          </div>
        </div>
      </ScreenMain>
    </OnboardingFrame>
  );
}
