// The downloads under way beside the selector: one bar with its speed, or a small bar each.
// Its texts are fixed English, as the footer's technical figures are.
import type { DownloadProgress } from "../../stores/models";

const clampPercent = (value: number) => Math.min(100, Math.max(0, value));

// The store keeps the event's payload as it came, speed included.
function bytesPerSec(entry: DownloadProgress): number {
  const speed = (entry as { bytes_per_sec?: unknown }).bytes_per_sec;
  return typeof speed === "number" && Number.isFinite(speed) ? speed : 0;
}

function Bar({ percent, small = false, title }: { percent: number; small?: boolean; title?: string }) {
  return (
    <span
      className={`model-progress__bar${small ? " model-progress__bar--small" : ""}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      title={title}
    >
      <span className="model-progress__fill" style={{ width: `${percent}%` }} />
    </span>
  );
}

export function DownloadProgressBars({ entries }: { entries: DownloadProgress[] }) {
  if (entries.length === 0) return null;
  if (entries.length === 1) {
    const [entry] = entries;
    const speed = bytesPerSec(entry);
    return (
      <span className="model-progress" data-download-progress>
        <Bar percent={clampPercent(entry.percentage)} />
        <span className="model-progress__text">
          {speed > 0 ? `${(speed / 1_048_576).toFixed(1)}MB/s` : "Downloading..."}
        </span>
      </span>
    );
  }
  return (
    <span className="model-progress" data-download-progress>
      {entries.map((entry) => {
        const percent = clampPercent(entry.percentage);
        return <Bar key={entry.model_id} percent={percent} small title={`${percent}%`} />;
      })}
      <span className="model-progress__text">{`${entries.length} downloading...`}</span>
    </span>
  );
}
