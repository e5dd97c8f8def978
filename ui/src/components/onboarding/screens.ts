// What the onboarding flow hands each of its screens, and what the migration screens reuse.
import type { ReactNode } from "react";
import type { CatalogModel } from "../../lib/catalog";

// The current step counted from 0, and the number of steps in this run.
export type Progress = { index: number; count: number };

export type EditableStep = "welcome" | "model";

export type DemoScreenProps = {
  progress: Progress;
  platform: string;
  ready: boolean;
  failed: boolean;
  downloadLine: ReactNode;
  onRetry: () => void;
  onBack: () => void;
  // "Try it yourself": the flow moves to the practice screen through the demo's transition.
  onContinue: () => void;
};

export type TryScreenProps = {
  progress: Progress;
  platform: string;
  // The step is `done`: the finish panel is shown.
  finished: boolean;
  model: CatalogModel | undefined;
  ready: boolean;
  downloadLine: ReactNode;
  onGoToModel: () => void;
  // Goes to the step with `returnTo` = `done`.
  onEdit: (step: EditableStep) => void;
  // Back to the demo, through the demo's reverse transition.
  onBack: () => void;
  onArrive: () => void;
  onUnfinish: () => void;
  onFinish: () => void;
};

export type ModelScreenProps = {
  progress?: Progress;
  onBack: () => void;
  // Continue on a ready model: the host runs the model choice (useModelChoice) and moves on.
  onContinue: (catalogId: string) => void;
};

export type DownloadLineProps = {
  model: CatalogModel | undefined;
  // The languages' list in the UI language; the record's languages when omitted.
  name?: string;
};
