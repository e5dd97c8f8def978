// The figures of a model download as the onboarding and migration screens write them.
import type { ModelInfo } from "../../bindings";
import i18n from "../../i18n";
import { formatModelSize } from "../../lib/catalog";

const megabyte = 1_048_576;

// A running download never reads 100: the last percent waits for the install.
export function downloadPercent(progress: number): number {
  const percent = Math.floor(progress * 100);
  return Number.isFinite(percent) ? Math.min(99, Math.max(0, percent)) : 0;
}

export function downloadSizes(
  state: { downloaded: number; total: number },
  info: Pick<ModelInfo, "size_mb"> | undefined,
): { done: string; total: string } {
  return {
    done: formatModelSize(Math.max(state.downloaded, 1) / megabyte),
    total: formatModelSize(state.total > 0 ? state.total / megabyte : info?.size_mb),
  };
}

function shortUnit(value: number, unit: "minute" | "second", language: string): string {
  const options = { style: "unit", unit, unitDisplay: "short" } as const;
  try {
    return new Intl.NumberFormat(language, options).format(value);
  } catch {
    return new Intl.NumberFormat("en", options).format(value);
  }
}

// Undefined when no time is known.
export function remainingTime(seconds: number | undefined, language: string): string | undefined {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return undefined;
  if (seconds >= 60) return shortUnit(Math.ceil(seconds / 60), "minute", language);
  return shortUnit(Math.ceil(seconds), "second", language);
}

export function downloadSpeed(bytesPerSec: number): string {
  return i18n.t("modelSelector.downloadSpeed", { speed: (bytesPerSec / megabyte).toFixed(1) });
}
