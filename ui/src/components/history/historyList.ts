// The History list's pure steps: pages appended without repeats, live changes applied.
import type { HistoryEntry, HistoryUpdatePayload } from "../../bindings";
import { isRecord } from "../../stores/guards";

export const PAGE_SIZE = 30;

// Only the fields the section reads are checked: a record missing one would break the card.
export function isHistoryEntry(value: unknown): value is HistoryEntry {
  return (
    isRecord(value) &&
    typeof value.id === "number" &&
    typeof value.file_name === "string" &&
    typeof value.timestamp === "number" &&
    typeof value.saved === "boolean" &&
    typeof value.transcription_text === "string" &&
    (value.source_name === null || value.source_name === undefined || typeof value.source_name === "string")
  );
}

// Entries whose id is already listed are dropped, and so are repeats within the page.
export function appendPage(list: HistoryEntry[], page: HistoryEntry[]): HistoryEntry[] {
  const seen = new Set(list.map((entry) => entry.id));
  const fresh = page.filter((entry) => {
    if (seen.has(entry.id)) return false;
    seen.add(entry.id);
    return true;
  });
  return fresh.length === 0 ? list : [...list, ...fresh];
}

// Deletions and toggles are the section's own doing, so only additions and updates apply.
export function applyUpdate(list: HistoryEntry[], update: HistoryUpdatePayload): HistoryEntry[] {
  if (update.action === "added") {
    const { entry } = update;
    return [entry, ...list.filter((item) => item.id !== entry.id)];
  }
  if (update.action === "updated") {
    const { entry } = update;
    const at = list.findIndex((item) => item.id === entry.id);
    if (at < 0) return list;
    const next = [...list];
    next[at] = entry;
    return next;
  }
  return list;
}
