// What the main page does before its first draw, in this order.
import { os } from "../../ipc";
import { useModelStore } from "../../stores/models";
import { useNoticesStore } from "../../stores/notices";
import { applyTheme, readStoredTheme, syncThemeFromSettings } from "../../stores/theme";
import { useTranscriptionJobsStore } from "../../stores/transcriptionJobs";

export function startPage(): void {
  document.documentElement.dataset.platform = os.platform();
  applyTheme(readStoredTheme());
  void syncThemeFromSettings();
  void useModelStore.getState().initialize();
  void useTranscriptionJobsStore.getState().initialize();
  void useNoticesStore.getState().initialize();
}
