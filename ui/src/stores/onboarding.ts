// Stand-in until the onboarding store lands: only the member the main window shell uses.
import { create } from "zustand";

type OnboardingState = { reset(): void };

export const useOnboardingStore = create<OnboardingState>()(() => ({ reset() {} }));
