// Stand-in for the shortcut demo: one button per operation the flow hands it.
import { OnboardingFrame } from "../OnboardingFrame";
import type { DemoScreenProps } from "../screens";

export function DemoScreen({ progress, ready, failed, downloadLine, onRetry, onBack, onContinue }: DemoScreenProps) {
  return (
    <OnboardingFrame
      progress={progress}
      onBack={onBack}
      hint={downloadLine}
      primary={
        failed ? (
          <button type="button" onClick={onRetry}>
            Retry download
          </button>
        ) : (
          <button type="button" disabled={!ready} onClick={onContinue}>
            Try it yourself
          </button>
        )
      }
    />
  );
}
