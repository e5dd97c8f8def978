// The footer's line about background transcriptions; it leads to History.
import { useTranslation } from "react-i18next";
import { useTranscriptionJobsStore } from "../../stores/transcriptionJobs";
import type { TranscriptionJobStatus } from "../../bindings";

export function jobStatusKey(
  jobs: TranscriptionJobStatus[],
): { key: string; percent?: number } | null {
  if (jobs.length === 0) return null;
  const running = jobs.find((job) => job.state === "running");
  if (!running) return { key: "settings.history.waiting" };
  if (running.percent > 0)
    return { key: "settings.history.transcribingPercent", percent: Math.round(running.percent) };
  return { key: "settings.history.transcribing" };
}

export function JobStatus({ onOpen }: { onOpen: () => void }) {
  const { t } = useTranslation();
  const jobs = useTranscriptionJobsStore((s) => s.jobs);
  const status = jobStatusKey(Object.values(jobs));
  if (!status) return null;
  return (
    <button type="button" className="footer__jobs" onClick={onOpen}>
      {t(status.key, { percent: status.percent })}
    </button>
  );
}
