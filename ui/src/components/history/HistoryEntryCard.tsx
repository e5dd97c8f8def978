// One history entry: its date and source, its text or job, the actions and the player.
import { Check, Copy, FileAudio, RotateCcw, Star, Trash2, X } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { HistoryEntry } from "../../bindings";
import type { ActiveJobStatus } from "../../stores/transcriptionJobs";
import { Tooltip } from "../ui";
import { AudioPlayer } from "./AudioPlayer";
import { watchSize } from "./overflowWatch";
import { formatEntryDate, jobText } from "./entryText";
import { cancelTranscription, copyTranscription, retryTranscription } from "./historyActions";

const COPIED_MS = 2000;

type HistoryEntryCardProps = {
  entry: HistoryEntry;
  job: ActiveJobStatus | undefined;
  onToggleSaved: (id: number) => void;
  onDelete: (id: number) => void;
};

function CardButton({
  label,
  onClick,
  disabled = false,
  pressed,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  pressed?: boolean;
  children: ReactNode;
}) {
  return (
    <Tooltip text={label}>
      <button
        type="button"
        className="history-card__action"
        aria-label={label}
        aria-pressed={pressed}
        disabled={disabled}
        onClick={onClick}
      >
        {children}
      </button>
    </Tooltip>
  );
}

// Memoised: a page appended to a long list must not draw the cards already there again.
export const HistoryEntryCard = memo(function HistoryEntryCard({
  entry,
  job,
  onToggleSaved,
  onDelete,
}: HistoryEntryCardProps) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [cancelRequested, setCancelRequested] = useState(false);
  const cancelSent = useRef(false);
  const [expanded, setExpanded] = useState(false);
  const [overflowing, setOverflowing] = useState(false);
  const textRef = useRef<HTMLParagraphElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const text = entry.transcription_text;
  const hasText = text.trim() !== "";
  const showsText = !job && hasText;

  // Once the job is over, a later job of the same entry may be cancelled again.
  const hasJob = job !== undefined;
  useEffect(() => {
    if (hasJob) return;
    cancelSent.current = false;
    setCancelRequested(false);
  }, [hasJob]);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  // Measured only while clamped: expanded, the box is as tall as its text.
  useLayoutEffect(() => {
    const box = textRef.current;
    if (!box || expanded) return;
    return watchSize(box, () => setOverflowing(box.scrollHeight > box.clientHeight + 1));
  }, [expanded, showsText, text]);

  const onCopy = async () => {
    if (!(await copyTranscription(text))) return;
    clearTimeout(copiedTimer.current);
    setCopied(true);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const onCancel = () => {
    if (cancelSent.current) return;
    cancelSent.current = true;
    setCancelRequested(true);
    cancelTranscription(entry.id);
  };

  let body: ReactNode;
  if (job) {
    const status = jobText(job);
    body = <p className="history-card__job">{t(status.key, { percent: status.percent })}</p>;
  } else if (hasText) {
    body = (
      <p
        ref={textRef}
        className={expanded ? "history-card__text" : "history-card__text history-card__text--clamped"}
      >
        {text}
      </p>
    );
  } else {
    body = (
      <p className="history-card__empty">
        {entry.source_name ? t("settings.history.notTranscribed") : t("settings.history.transcriptionFailed")}
      </p>
    );
  }

  const saveLabel = entry.saved ? t("settings.history.unsave") : t("settings.history.save");

  return (
    <li className="history-card" data-history-entry={entry.id}>
      <div className="history-card__header">
        <span className="history-card__date">{formatEntryDate(entry.timestamp, i18n.language)}</span>
        {entry.source_name && (
          <span className="history-card__source" title={entry.source_name}>
            <FileAudio size={13} aria-hidden />
            <span className="history-card__source-name">{entry.source_name}</span>
          </span>
        )}
        <div className="history-card__actions">
          <CardButton
            label={t("settings.history.copyToClipboard")}
            disabled={!hasText || hasJob}
            onClick={() => void onCopy()}
          >
            {copied ? <Check size={15} aria-hidden /> : <Copy size={15} aria-hidden />}
          </CardButton>
          <CardButton label={saveLabel} pressed={entry.saved} onClick={() => onToggleSaved(entry.id)}>
            <Star
              size={15}
              aria-hidden
              className={entry.saved ? "history-card__star history-card__star--saved" : "history-card__star"}
            />
          </CardButton>
          {hasJob ? (
            <CardButton
              label={t("settings.history.cancelTranscription")}
              disabled={cancelRequested}
              onClick={onCancel}
            >
              <X size={15} aria-hidden />
            </CardButton>
          ) : (
            <CardButton label={t("settings.history.retranscribe")} onClick={() => retryTranscription(entry.id)}>
              <RotateCcw size={15} aria-hidden />
            </CardButton>
          )}
          <CardButton label={t("settings.history.delete")} onClick={() => onDelete(entry.id)}>
            <Trash2 size={15} aria-hidden />
          </CardButton>
        </div>
      </div>
      {body}
      {showsText && (expanded || overflowing) && (
        <button type="button" className="history-card__more" onClick={() => setExpanded(!expanded)}>
          {expanded ? t("settings.history.showLess") : t("settings.history.showMore")}
        </button>
      )}
      <AudioPlayer fileName={entry.file_name} />
    </li>
  );
});
