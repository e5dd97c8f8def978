// Stand-in for the practice lessons and the finish panel: one button per operation.
import { OnboardingFrame } from "../OnboardingFrame";
import type { TryScreenProps } from "../screens";

export function TryScreen(props: TryScreenProps) {
  const { progress, finished, downloadLine } = props;
  return (
    <OnboardingFrame
      progress={progress}
      onBack={props.onBack}
      hint={downloadLine}
      primary={
        <button type="button" onClick={props.onFinish}>
          Done
        </button>
      }
    >
      <button type="button" onClick={props.onGoToModel}>
        Faster model
      </button>
      <button type="button" onClick={() => props.onEdit("welcome")}>
        Edit languages
      </button>
      <button type="button" onClick={() => props.onEdit("model")}>
        Edit model
      </button>
      <button type="button" onClick={finished ? props.onUnfinish : props.onArrive}>
        {finished ? "Unfinish" : "Arrive"}
      </button>
    </OnboardingFrame>
  );
}
