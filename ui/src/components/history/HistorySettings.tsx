// The History section: the files being read, then the entries newest first, loaded a page
// at a time as the sentinel under the list scrolls into view.
import { FileAudio, FilePlus, FolderOpen } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useFileReadsStore } from "../../stores/fileReads";
import type { HistoryEntry } from "../../bindings";
import { useTranscriptionJobsStore, type ActiveJobStatus } from "../../stores/transcriptionJobs";
import { Button } from "../ui";
import { HistoryEntryCard } from "./HistoryEntryCard";
import { openRecordingsFolder, transcribePickedFiles } from "./historyActions";
import { PlaybackContext, createPlayback } from "./playback";
import { useHistoryEntries } from "./useHistoryEntries";
import "./history.css";

// The list is drawn in chunks, and the browser skips a chunk out of view whole: its work on
// each frame grows with the chunks, not with the thousands of cards. A chunk holds the entries
// of one run of ids, so a card never moves to another chunk (which would draw it anew and lose
// its state) when an entry is added above it or a page below.
const CHUNK_IDS = 30;

const chunkOf = (entry: HistoryEntry) => Math.floor(entry.id / CHUNK_IDS);

// The list is newest first, so each chunk's entries stand together.
function chunksOf(entries: HistoryEntry[]): HistoryEntry[][] {
  const chunks: HistoryEntry[][] = [];
  for (const entry of entries) {
    const last = chunks.at(-1);
    if (last && chunkOf(last[0]) === chunkOf(entry)) last.push(entry);
    else chunks.push([entry]);
  }
  return chunks;
}

type ChunkProps = {
  entries: HistoryEntry[];
  jobs: Record<number, ActiveJobStatus>;
  onToggleSaved: (id: number) => void;
  onDelete: (id: number) => void;
};

// A chunk whose entries and jobs are unchanged is not drawn again, even though its array is new.
const sameChunk = (a: ChunkProps, b: ChunkProps) =>
  a.onToggleSaved === b.onToggleSaved &&
  a.onDelete === b.onDelete &&
  a.entries.length === b.entries.length &&
  a.entries.every((entry, i) => entry === b.entries[i] && a.jobs[entry.id] === b.jobs[entry.id]);

const HistoryChunk = memo(function HistoryChunk({ entries, jobs, onToggleSaved, onDelete }: ChunkProps) {
  return (
    <ul className="history__chunk">
      {entries.map((entry) => (
        <HistoryEntryCard
          key={entry.id}
          entry={entry}
          job={jobs[entry.id]}
          onToggleSaved={onToggleSaved}
          onDelete={onDelete}
        />
      ))}
    </ul>
  );
}, sameChunk);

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
        <div className="history__list">
          {reads.length > 0 && (
            <ul className="history__chunk">
              {reads.map((read) => (
                <li key={`read-${read.id}`} className="history-read" data-file-read>
                  <FileAudio size={14} aria-hidden className="history-read__icon" />
                  <span className="history-read__name">{read.name}</span>
                  <em className="history-read__text">{t("settings.history.readingFile")}</em>
                </li>
              ))}
            </ul>
          )}
          {chunksOf(entries).map((chunk) => (
            <HistoryChunk
              key={chunkOf(chunk[0])}
              entries={chunk}
              jobs={jobs}
              onToggleSaved={toggleSaved}
              onDelete={deleteEntry}
            />
          ))}
        </div>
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
