// What the section's buttons send, besides the list's own save and delete.
import { commands } from "../../bindings";
import i18n from "../../i18n";
import { pickAndTranscribeFiles } from "../../stores/fileReads";
import { notify } from "../../stores/notices";

// The job's progress, or its end, arrives as "transcription-job" events; a refusal is not shown.
export function retryTranscription(id: number): void {
  commands.retryHistoryEntryTranscription(id).catch(() => {});
}

export function cancelTranscription(id: number): void {
  commands.cancelHistoryEntryTranscription(id).catch(() => {});
}

// True when the text is on the clipboard; a failure raises a notice.
export async function copyTranscription(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    notify({ title: i18n.t("settings.history.copyError") });
    return false;
  }
}

export async function transcribePickedFiles(): Promise<void> {
  try {
    await pickAndTranscribeFiles();
  } catch (error) {
    console.error("Failed to pick a file to transcribe:", error);
    notify({ title: i18n.t("settings.history.transcribeFailed") });
  }
}

export async function openRecordingsFolder(): Promise<void> {
  try {
    const result = await commands.openRecordingsFolder();
    if (result.status === "error") console.error("Failed to open recordings folder:", result.error);
  } catch (error) {
    console.error("Failed to open recordings folder:", error);
  }
}
