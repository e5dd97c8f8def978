// The sidebar's sections in display order; two of them only show while a setting is on.
import type { AppSettings } from "../../bindings";

export type SectionId =
  "general" | "history" | "models" | "advanced" | "postprocessing" | "debug" | "about";

export type Section = {
  id: SectionId;
  labelKey: string;
  isShown: (settings: AppSettings | null) => boolean;
};

const always = () => true;

export const sections: Section[] = [
  { id: "general", labelKey: "sidebar.general", isShown: always },
  { id: "history", labelKey: "sidebar.history", isShown: always },
  { id: "models", labelKey: "sidebar.models", isShown: always },
  { id: "advanced", labelKey: "sidebar.advanced", isShown: always },
  {
    id: "postprocessing",
    labelKey: "sidebar.postProcessing",
    isShown: (settings) => settings?.post_process_enabled === true,
  },
  { id: "debug", labelKey: "sidebar.debug", isShown: (settings) => settings?.debug_mode === true },
  { id: "about", labelKey: "sidebar.about", isShown: always },
];

export const shownSections = (settings: AppSettings | null) =>
  sections.filter((section) => section.isShown(settings));
