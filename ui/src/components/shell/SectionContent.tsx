// The active section's screen; the sections not built yet are placeholders.
import { useTranslation } from "react-i18next";
import { useFileReadsStore } from "../../stores/fileReads";
import { AboutSettings } from "../settings/about";
import { AdvancedSettings } from "../settings/advanced/AdvancedSettings";
import { DebugSettings } from "../settings/debug";
import { GeneralSettings } from "../settings/general";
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
  if (section.id === "history") {
    return (
      <Placeholder name="history" title={title}>
        <FileReads />
      </Placeholder>
    );
  }
  if (section.id === "advanced") return <AdvancedSettings />;
  if (section.id === "general") return <GeneralSettings />;
  if (section.id === "postprocessing") return <PostProcessingSettings />;
  return <Placeholder name={section.id} title={title} />;
}

// The files being read for transcription, newest first, until the History section shows them.
function FileReads() {
  const { t } = useTranslation();
  const reads = useFileReadsStore((state) => state.reads);
  return (
    <ul className="file-reads">
      {reads.map((read) => (
        <li key={read.id} data-file-read>
          {read.name} <em>{t("settings.history.readingFile")}</em>
        </li>
      ))}
    </ul>
  );
}
