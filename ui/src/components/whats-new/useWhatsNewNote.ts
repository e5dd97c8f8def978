// The note shown once after an update: chosen afresh whenever the settings change, and marked
// as seen when the user closes it.
import { useCallback, useEffect, useState } from "react";
import { app, os } from "../../ipc";
import { useSettingsStore } from "../../stores/settings";
import { bundledNotes, chooseNote, type ReleaseNote } from "./releaseNotes";
import { isDismissed, markDismissed } from "./whatsNewStore";

export function useWhatsNewNote(): { note: ReleaseNote | null; dismiss: () => void } {
  const settings = useSettingsStore((s) => s.settings);
  const isLoading = useSettingsStore((s) => s.isLoading);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const [note, setNote] = useState<ReleaseNote | null>(null);

  useEffect(() => {
    if (isLoading || !settings || settings.show_whats_new_on_update !== true) {
      setNote(null);
      return;
    }
    let isStale = false;
    const lastSeen = settings.whats_new_last_seen_version ?? "";
    app
      .getVersion()
      .then((running) => {
        if (isStale) return;
        const chosen = chooseNote(bundledNotes(os.platform()), running, lastSeen);
        setNote(chosen && !isDismissed(chosen.version) ? chosen : null);
      })
      .catch((error: unknown) => {
        if (!isStale) console.error("Failed to load release notes:", error);
      });
    return () => {
      isStale = true;
    };
  }, [isLoading, settings]);

  // The note's own version is recorded, not the running one.
  const dismiss = useCallback(() => {
    if (!note) return;
    markDismissed(note.version);
    setNote(null);
    void updateSetting("whats_new_last_seen_version", note.version);
  }, [note, updateSetting]);

  return { note, dismiss };
}
