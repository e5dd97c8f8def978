// The History section: the files being read, then the entries newest first, loaded a page
// at a time as the sentinel under the list scrolls into view.
import { FileAudio, FilePlus, FolderOpen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useFileReadsStore } from "../../stores/fileReads";
import { useTranscriptionJobsStore } from "../../stores/transcriptionJobs";
import { Button } from "../ui";
import { HistoryEntryCard } from "./HistoryEntryCard";
import { openRecordingsFolder, transcribePickedFiles } from "./historyActions";
import { PlaybackContext, createPlayback } from "./playback";
import { useHistoryEntries } from "./useHistoryEntries";
import "./history.css";

export function HistorySettings() {
  const { t } = useTranslation();
  const { entries, loading, hasMore, loadMore, toggleSaved, deleteEntry } = useHistoryEntries();
  const jobs = useTranscriptionJobsStore((state) => state.jobs);
  const reads = useFileReadsStore((state) => state.reads);
  const [playback] = useState(createPlayback);
  const sentinelRef = useRef<HTMLDivElement>(null);
  const lastId = entries.at(-1)?.id ?? null;

  // Watching again whenever the last entry changes: a sentinel that stays in view after a
  // page arrived (a tall window) reports itself again and the next page follows.
  useEffect(() => {
    const sentinel = sentinelRef.current;
    if (loading || !hasMore || !sentinel) return;
    const observer = new IntersectionObserver((records) => {
      if (records.some((record) => record.isIntersecting)) loadMore();
    });
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [loading, hasMore, lastId, loadMore]);

  let panel;
  if (loading) {
    panel = <p className="history__status">{t("settings.history.loading")}</p>;
  } else if (entries.length === 0 && reads.length === 0) {
    panel = <p className="history__status">{t("settings.history.empty")}</p>;
  } else {
    panel = (
      <>
        <ul className="history__list">
          {reads.map((read) => (
            <li key={`read-${read.id}`} className="history-read" data-file-read>
              <FileAudio size={14} aria-hidden className="history-read__icon" />
              <span className="history-read__name">{read.name}</span>
              <em className="history-read__text">{t("settings.history.readingFile")}</em>
            </li>
          ))}
          {entries.map((entry) => (
            <HistoryEntryCard
              key={entry.id}
              entry={entry}
              job={jobs[entry.id]}
              onToggleSaved={toggleSaved}
              onDelete={deleteEntry}
            />
          ))}
        </ul>
        <div ref={sentinelRef} className="history__sentinel" data-history-sentinel aria-hidden />
      </>
    );
  }

  return (
    <div className="history" data-section-content="history">
      <div className="history__header">
        <h2 className="history__title">{t("settings.history.title")}</h2>
        <div className="history__buttons">
          <Button variant="secondary" size="sm" onClick={() => void transcribePickedFiles()}>
            <FilePlus size={14} aria-hidden />
            {t("settings.history.transcribeFile")}
          </Button>
          <Button variant="secondary" size="sm" onClick={() => void openRecordingsFolder()}>
            <FolderOpen size={14} aria-hidden />
            {t("settings.history.openFolder")}
          </Button>
        </div>
      </div>
      <PlaybackContext value={playback}>
        <div className="history__panel">{panel}</div>
      </PlaybackContext>
    </div>
  );
}
