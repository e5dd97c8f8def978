// The figures of a running download as the onboarding and migration screens write them.
import type { ModelInfo } from "../../bindings";
import i18n from "../../i18n";
import { formatModelSize } from "../../lib/catalog";

const MEGABYTE = 1_048_576;

// Never 100 while the download runs: the file is verified after its last byte.
export function downloadPercent(progress: number): number {
  return Math.min(99, Math.floor(progress * 100));
}

export function downloadSizes(
  state: { downloaded: number; total: number },
  info: ModelInfo | undefined,
): { done: string; total: string } {
  return {
    done: formatModelSize(Math.max(state.downloaded, 1) / MEGABYTE),
    total: formatModelSize(state.total > 0 ? state.total / MEGABYTE : info?.size_mb),
  };
}

// A short duration in the UI language; nothing when no time is known.
export function remainingTime(seconds: number | undefined, language: string): string | undefined {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return undefined;
  const [value, unit] = seconds >= 60 ? [Math.ceil(seconds / 60), "minute"] : [Math.ceil(seconds), "second"];
  try {
    return new Intl.NumberFormat(language, { style: "unit", unit, unitDisplay: "short" }).format(value);
  } catch {
    return new Intl.NumberFormat("en", { style: "unit", unit, unitDisplay: "short" }).format(value);
  }
}

export function downloadSpeed(bytesPerSec: number): string {
  return i18n.t("modelSelector.downloadSpeed", { speed: (bytesPerSec / MEGABYTE).toFixed(1) });
}
