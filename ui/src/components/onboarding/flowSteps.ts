// The steps of one onboarding run and the moves between them.
import { onboardingSteps, type OnboardingStep } from "../../stores/onboarding";

// `permissions` is in the run only when the microphone has to be allowed, or the user is
// welcomed back to it.
export function runSteps(withPermissions: boolean): OnboardingStep[] {
  return onboardingSteps.filter((step) => withPermissions || step !== "permissions");
}

// A stored step that is not in this run resumes at the start.
export function currentStep(stored: OnboardingStep, steps: readonly OnboardingStep[]): OnboardingStep {
  return steps.includes(stored) ? stored : steps[0];
}

export function nextStep(step: OnboardingStep, steps: readonly OnboardingStep[]): OnboardingStep | undefined {
  const index = steps.indexOf(step);
  return index < 0 ? undefined : steps[index + 1];
}

export function previousStep(step: OnboardingStep, steps: readonly OnboardingStep[]): OnboardingStep | undefined {
  const index = steps.indexOf(step);
  return index <= 0 ? undefined : steps[index - 1];
}
