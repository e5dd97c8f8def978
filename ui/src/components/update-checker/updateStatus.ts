// What the footer's update status shows, and where an update is fetched from. No React here.
import { addresses } from "../../config/addresses";

export type UpdateStatus = {
  enabled: boolean;
  checking: boolean;
  updateAvailable: boolean;
  installing: boolean;
  progress: number;
  upToDateShown: boolean;
};

export type StatusLabel =
  | { key: "footer.downloading"; progress: string }
  | {
      key:
        | "footer.updateCheckingDisabled"
        | "footer.installing"
        | "footer.preparing"
        | "footer.checkingUpdates"
        | "footer.upToDate"
        | "footer.updateAvailableShort"
        | "footer.checkForUpdates";
    };

// The percent is padded to three characters so the label keeps its width while it counts.
export function statusLabel(s: UpdateStatus): StatusLabel {
  if (!s.enabled) return { key: "footer.updateCheckingDisabled" };
  if (s.installing && s.progress > 0 && s.progress < 100) {
    return { key: "footer.downloading", progress: String(s.progress).padStart(3, " ") };
  }
  if (s.installing) return { key: s.progress >= 100 ? "footer.installing" : "footer.preparing" };
  if (s.checking) return { key: "footer.checkingUpdates" };
  if (s.upToDateShown) return { key: "footer.upToDate" };
  if (s.updateAvailable) return { key: "footer.updateAvailableShort" };
  return { key: "footer.checkForUpdates" };
}

export const isPressable = (s: UpdateStatus): boolean =>
  s.enabled && !s.checking && !s.installing && (s.updateAvailable || !s.upToDateShown);

export const showsBar = (s: UpdateStatus): boolean =>
  s.installing && s.progress > 0 && s.progress < 100;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The manifest is only checked for its signature's package, not itself, so an address that is
// not https is never handed to the browser: the release page stands in for it.
export function installerLink(manifest: unknown, platform: string, arch: string): string {
  const fallback = addresses.latestRelease;
  if (platform !== "windows" || !isObject(manifest) || !isObject(manifest.platforms)) {
    return fallback;
  }
  const entry = manifest.platforms[`windows-${arch}-nsis`];
  if (!isObject(entry) || typeof entry.url !== "string") return fallback;
  try {
    return new URL(entry.url).protocol === "https:" ? entry.url : fallback;
  } catch {
    return fallback;
  }
}

export type DownloadCounters = { received: number; total: number };

// Folds one event of the download into the counters and gives the percent to show.
export function downloadStep(
  counters: DownloadCounters,
  event: unknown,
): { counters: DownloadCounters; progress: number } | null {
  if (!isObject(event)) return null;
  const data = isObject(event.data) ? event.data : {};
  if (event.event === "Started") {
    const total = typeof data.contentLength === "number" ? data.contentLength : 0;
    return { counters: { received: 0, total }, progress: 0 };
  }
  if (event.event === "Progress") {
    const chunk = typeof data.chunkLength === "number" ? data.chunkLength : 0;
    const received = counters.received + chunk;
    const percent = counters.total > 0 ? Math.round((received * 100) / counters.total) : 0;
    return { counters: { received, total: counters.total }, progress: Math.min(percent, 100) };
  }
  return null;
}
