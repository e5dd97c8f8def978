// Texts and numbers an entry card shows, without React.
import type { ActiveJobStatus } from "../../stores/transcriptionJobs";

const dateOptions: Intl.DateTimeFormatOptions = {
  year: "numeric",
  month: "long",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};
// Making a formatter costs far more than using one, and a long list formats thousands.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function dateFormat(language: string): Intl.DateTimeFormat {
  let format = dateFormats.get(language);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat(language, dateOptions);
    } catch {
      format = new Intl.DateTimeFormat(undefined, dateOptions);
    }
    dateFormats.set(language, format);
  }
  return format;
}

// Year, month name, day, two-digit hour and minute in the UI language; the raw value when
// the timestamp (seconds since 1970) is no valid time.
export function formatEntryDate(timestamp: number, language: string): string {
  const date = new Date(timestamp * 1000);
  if (!Number.isFinite(timestamp) || Number.isNaN(date.getTime())) return String(timestamp);
  return dateFormat(language).format(date);
}

// Minutes and two-digit seconds; "0:00" while the length is unknown.
export function formatPlaybackTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// The filled share of the position track, in percent. Near the end it is full, so the last
// frames before "ended" do not leave a sliver.
export function playbackFill(elapsed: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0) return 0;
  if (duration - elapsed < 0.1) return 100;
  return Math.min(Math.max((elapsed / duration) * 100, 0), 100);
}

export type JobText = { key: string; percent?: number };

export function jobText(job: ActiveJobStatus): JobText {
  if (job.state === "queued") return { key: "settings.history.waiting" };
  if (job.percent > 0) return { key: "settings.history.transcribingPercent", percent: Math.round(job.percent) };
  return { key: "settings.history.transcribing" };
}
