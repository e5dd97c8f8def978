// Stand-in until the localisation lands: English only, plus the notice-code table.
import i18n, { type TFunction } from "i18next";
import { initReactI18next } from "react-i18next";
import type { NoticeCode } from "../bindings";
import en from "../locales/en/translation.json";
import { applyLanguageDirection } from "./languages";

void i18n.use(initReactI18next).init({
  resources: { en: { translation: en } },
  lng: "en",
  fallbackLng: "en",
  interpolation: { escapeValue: false },
  initAsync: false,
});
i18n.on("languageChanged", applyLanguageDirection);

export type NoticeText = { titleKey: string; explanation?: (t: TFunction) => string };

export const noticeTexts: Record<NoticeCode, NoticeText> = {
  TranscriptionFailed: { titleKey: "errors.transcriptionFailedTitle" },
  PasteFailed: { titleKey: "errors.pasteFailedTitle", explanation: (t) => t("errors.pasteFailed") },
  PasteBlockedElevated: {
    titleKey: "errors.pasteBlockedElevatedTitle",
    explanation: (t) => t("errors.pasteBlockedElevated"),
  },
  NoMicrophone: {
    titleKey: "errors.noInputDeviceTitle",
    explanation: (t) => t("errors.noInputDevice"),
  },
  MicrophoneSilent: {
    titleKey: "errors.microphoneSilentTitle",
    explanation: (t) => t("errors.microphoneSilent"),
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
    explanation: (t) => t("errors.modelLoadFailed"),
  },
  NoModelSelected: {
    titleKey: "errors.noModelSelectedTitle",
    explanation: (t) => t("errors.noModelSelected"),
  },
  PostProcessFailed: {
    titleKey: "errors.postProcessFailedTitle",
    explanation: (t) => t("errors.postProcessFailed"),
  },
  FileTranscriptionFailed: { titleKey: "errors.fileTranscriptionFailedTitle" },
  FilePostProcessFailed: {
    titleKey: "errors.filePostProcessFailedTitle",
    explanation: (t) => t("errors.filePostProcessFailed"),
  },
};

export function getNoticeText(code: string): NoticeText | undefined {
  return Object.hasOwn(noticeTexts, code) ? noticeTexts[code as NoticeCode] : undefined;
}

export default i18n;
