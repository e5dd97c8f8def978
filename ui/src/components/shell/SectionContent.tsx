// The active section's screen; the sections not built yet are placeholders.
import { useTranslation } from "react-i18next";
import { AboutSettings } from "../settings/about";
import { AdvancedSettings } from "../settings/advanced/AdvancedSettings";
import { DebugSettings } from "../settings/debug";
import { GeneralSettings } from "../settings/general";
import { HistorySettings } from "../history";
import { ModelsSettings } from "../models";
import { PostProcessingSettings } from "../settings/postProcessing";
import { Placeholder } from "./Placeholder";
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
  const { t } = useTranslation();
  const section = sections.find((s) => s.id === active) ?? sections[0];
  const title = t(section.labelKey);
  if (section.id === "models") return <ModelsSettings onChangeLanguages={onChangeLanguages} />;
  if (section.id === "debug") return <DebugSettings debug={debug} />;
  if (section.id === "about") return <AboutSettings />;
  if (section.id === "history") return <HistorySettings />;
  if (section.id === "advanced") return <AdvancedSettings />;
  if (section.id === "general") return <GeneralSettings />;
  if (section.id === "postprocessing") return <PostProcessingSettings />;
  return <Placeholder name={section.id} title={title} />;
}
