// The page's translation instance, ready on import: every locale is in memory, so screens render
// at once, in English until the start-up language choice has answered.
import i18n, { type TFunction } from "i18next";
import { initReactI18next } from "react-i18next";
import { commands, type NoticeCode } from "../bindings";
import { os } from "../ipc";
import { applyLanguageDirection, resolveLanguageCode } from "./languages";
import { resources } from "./resources";

i18n.on("languageChanged", applyLanguageDirection);

void i18n.use(initReactI18next).init({
  resources,
  ns: ["translation"],
  defaultNS: "translation",
  lng: "en",
  // Traditional Chinese borrows a missing text from Simplified Chinese before English.
  fallbackLng: { "zh-TW": ["zh", "en"], default: ["en"] },
  interpolation: { escapeValue: false },
  initAsync: false,
});

// The settings' interface language, else the operating system's; a tag that names none of ours
// keeps the current language. Never rejects.
export async function syncLanguageFromSettings(): Promise<void> {
  try {
    const settings = await commands.getAppSettings();
    const chosen = settings.status === "ok" ? settings.data.app_language : undefined;
    const code = chosen ? resolveLanguageCode(chosen) : resolveLanguageCode(await os.locale());
    if (code && code !== i18n.language) await i18n.changeLanguage(code);
  } catch (error) {
    console.warn("Failed to sync language from settings:", error);
  }
}

void syncLanguageFromSettings();

export type NoticeText = {
  titleKey: string;
  explanation?: (t: TFunction) => string;
};

const explainedBy =
  (key: string) =>
  (t: TFunction): string =>
    t(key);

export const noticeTexts: Record<NoticeCode, NoticeText> = {
  TranscriptionFailed: { titleKey: "errors.transcriptionFailedTitle" },
  PasteFailed: {
    titleKey: "errors.pasteFailedTitle",
    explanation: explainedBy("errors.pasteFailed"),
  },
  PasteBlockedElevated: {
    titleKey: "errors.pasteBlockedElevatedTitle",
    explanation: explainedBy("errors.pasteBlockedElevated"),
  },
  NoMicrophone: {
    titleKey: "errors.noInputDeviceTitle",
    explanation: explainedBy("errors.noInputDevice"),
  },
  MicrophoneSilent: {
    titleKey: "errors.microphoneSilentTitle",
    explanation: explainedBy("errors.microphoneSilent"),
  },
  MicPermissionDenied: {
    titleKey: "errors.micPermissionDeniedTitle",
    explanation: (t) =>
      t("errors.micPermissionDenied.windows", {
        defaultValue: t("errors.micPermissionDenied.generic"),
      }),
  },
  RecordingFailed: { titleKey: "errors.recordingFailedTitle" },
  ModelLoadFailed: {
    titleKey: "errors.modelLoadFailedTitle",
    explanation: explainedBy("errors.modelLoadFailed"),
  },
  NoModelSelected: {
    titleKey: "errors.noModelSelectedTitle",
    explanation: explainedBy("errors.noModelSelected"),
  },
  PostProcessFailed: {
    titleKey: "errors.postProcessFailedTitle",
    explanation: explainedBy("errors.postProcessFailed"),
  },
  FileTranscriptionFailed: { titleKey: "errors.fileTranscriptionFailedTitle" },
  FilePostProcessFailed: {
    titleKey: "errors.filePostProcessFailedTitle",
    explanation: explainedBy("errors.filePostProcessFailed"),
  },
};

// Nothing for a code this page does not know (a newer core's).
export function getNoticeText(code: string): NoticeText | undefined {
  return Object.hasOwn(noticeTexts, code) ? noticeTexts[code as NoticeCode] : undefined;
}

export default i18n;
