// The active section's screen.
import { AboutSettings } from "../settings/about";
import { AdvancedSettings } from "../settings/advanced/AdvancedSettings";
import { DebugSettings } from "../settings/debug";
import { GeneralSettings } from "../settings/general";
import { HistorySettings } from "../history";
import { ModelsSettings } from "../models";
import { PostProcessingSettings } from "../settings/postProcessing";
import { sections, type SectionId } from "./sections";

export const onboardingSteps = ["welcome", "permissions", "model", "demo", "try", "done"] as const;
export type OnboardingStep = (typeof onboardingSteps)[number];

export type DebugActions = {
  onPreviewStep: (step: OnboardingStep) => void;
  onRunOnboarding: () => void;
  onRunMigration: () => void;
};

type SectionContentProps = {
  active: SectionId;
  onChangeLanguages: () => void;
  debug: DebugActions;
};

export function SectionContent({ active, onChangeLanguages, debug }: SectionContentProps) {
  const section = sections.find((s) => s.id === active) ?? sections[0];
  switch (section.id) {
    case "general":
      return <GeneralSettings />;
    case "models":
      return <ModelsSettings onChangeLanguages={onChangeLanguages} />;
    case "advanced":
      return <AdvancedSettings />;
    case "postprocessing":
      return <PostProcessingSettings />;
    case "history":
      return <HistorySettings />;
    case "debug":
      return <DebugSettings debug={debug} />;
    case "about":
      return <AboutSettings />;
  }
}
