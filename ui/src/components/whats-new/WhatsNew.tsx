// The What's New dialog: the note for this update, or the Debug section's preview.
import { useTranslation } from "react-i18next";
import { Dialog } from "./Dialog";
import { NoteMarkdown } from "./NoteMarkdown";
import { useWhatsNewNote } from "./useWhatsNewNote";
import { closeWhatsNewPreview, useWhatsNewStore } from "./whatsNewStore";
import "./note.css";

export function WhatsNew() {
  const { t } = useTranslation();
  const { note, dismiss } = useWhatsNewNote();
  const preview = useWhatsNewStore((s) => s.preview);
  const shown = preview ?? note;
  if (!shown) return null;
  return (
    <Dialog
      key={`${preview ? "preview" : "note"}-${shown.version}`}
      title={t("whatsNew.title", { version: shown.version })}
      closeLabel={t("common.close")}
      onClose={preview ? closeWhatsNewPreview : dismiss}
    >
      <NoteMarkdown markdown={shown.markdown} />
    </Dialog>
  );
}
