// Shape checks for what the stores read from the core. An answer or event payload that fails
// its check is dropped with one warning, so a malformed message never overwrites good state.
import type { AudioDevice, Notice, NoticesChanged, TranscriptionJob } from "../bindings";

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isStringArray(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}

export function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function warnMalformed(what: string, value: unknown): void {
  console.warn(`Ignoring malformed ${what}:`, value);
}

// For what may hold secrets (the settings hold API keys): named, never printed.
export function warnMalformedWithheld(what: string): void {
  console.warn(`Ignoring malformed ${what} (not shown: it may hold secrets)`);
}

const noticeLevels = new Set(["error", "warning"]);
const noticeSources = new Set(["dictation", "file", "model"]);

export function isNotice(value: unknown): value is Notice {
  return (
    isRecord(value) &&
    typeof value.code === "string" &&
    noticeLevels.has(value.level as string) &&
    noticeSources.has(value.source as string) &&
    (value.detail === null || value.detail === undefined || typeof value.detail === "string")
  );
}

export function isNoticeList(value: unknown): value is Notice[] {
  return Array.isArray(value) && value.every(isNotice);
}

export function isNoticesChanged(value: unknown): value is NoticesChanged {
  return (
    isRecord(value) &&
    isNoticeList(value.notices) &&
    (value.raised === null || value.raised === undefined || isNotice(value.raised))
  );
}

export function isAudioDeviceList(value: unknown): value is AudioDevice[] {
  return (
    Array.isArray(value) &&
    value.every(
      (device) =>
        isRecord(device) &&
        typeof device.index === "string" &&
        typeof device.name === "string" &&
        typeof device.is_default === "boolean",
    )
  );
}

export function isTranscriptionJob(value: unknown): value is TranscriptionJob {
  if (!isRecord(value) || !Number.isInteger(value.entry_id) || !isRecord(value.status)) return false;
  switch (value.status.state) {
    case "queued":
    case "finished":
      return true;
    case "running":
      return isNumber(value.status.percent);
    case "failed":
      return typeof value.status.error === "string";
    default:
      return false;
  }
}

// The text of a failure for a message shown or stored: the core's own text, or a script
// error's message.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
