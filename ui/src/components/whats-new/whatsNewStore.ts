// What the What's New dialog holds beyond its own note: the Debug section's preview, and the
// versions dismissed during this page's life (kept here so a rebuilt main view remembers them).
import { create } from "zustand";
import { os } from "../../ipc";
import { bundledNotes, newestFirst, type ReleaseNote } from "./releaseNotes";

type WhatsNewState = { preview: ReleaseNote | null; dismissed: string[] };

export const useWhatsNewStore = create<WhatsNewState>()(() => ({ preview: null, dismissed: [] }));

// Shows the newest note for this platform whatever the settings say; nothing is recorded.
export function previewWhatsNew(): void {
  try {
    const [newest] = newestFirst(bundledNotes(os.platform()));
    if (!newest) {
      console.info("What's New preview: no bundled release notes");
      return;
    }
    useWhatsNewStore.setState({ preview: newest });
  } catch (error) {
    console.error("Failed to preview release notes:", error);
  }
}

export const useWhatsNewPreview = (): (() => void) => previewWhatsNew;

export const closeWhatsNewPreview = () => useWhatsNewStore.setState({ preview: null });

export const isDismissed = (version: string) => useWhatsNewStore.getState().dismissed.includes(version);

export const markDismissed = (version: string) =>
  useWhatsNewStore.setState((s) => ({ dismissed: [...s.dismissed, version] }));
