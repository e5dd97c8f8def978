// The entries the History section has loaded, page by page, kept current by the core's
// "history-update-payload" events. Saving and deleting change the list at once and are
// corrected from the command's answer.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, events } from "../../bindings";
import type { HistoryEntry } from "../../bindings";
import i18n from "../../i18n";
import { warnMalformed } from "../../stores/guards";
import { notify } from "../../stores/notices";
import { PAGE_SIZE, appendPage, applyUpdate, isHistoryEntry } from "./historyList";

export type HistoryEntries = {
  entries: HistoryEntry[];
  loading: boolean;
  hasMore: boolean;
  loadMore: () => void;
  toggleSaved: (id: number) => void;
  deleteEntry: (id: number) => void;
};

function pageEntries(entries: unknown): HistoryEntry[] {
  if (!Array.isArray(entries)) return [];
  return entries.filter((entry) => {
    if (isHistoryEntry(entry)) return true;
    warnMalformed("history entry", entry);
    return false;
  });
}

export function useHistoryEntries(): HistoryEntries {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [hasMore, setHasMore] = useState(true);
  const fetching = useRef(false);
  const alive = useRef(true);
  // A first-page load supersedes every load started before it.
  const generation = useRef(0);
  // The list and has-more flag as of the last change, ahead of the render: an observer
  // callback that fires between an answer and its render must page from there.
  const latest = useRef(entries);
  const more = useRef(true);
  const change = useCallback((update: (list: HistoryEntry[]) => HistoryEntry[]) => {
    latest.current = update(latest.current);
    setEntries(latest.current);
  }, []);

  // `cursor` null is the first page, which replaces the list; any other page is appended.
  const load = useCallback(async (cursor: number | null) => {
    if (cursor === null) generation.current += 1;
    const mine = generation.current;
    const current = () => alive.current && mine === generation.current;
    try {
      const result = await commands.getHistoryEntries(cursor, PAGE_SIZE);
      if (!current() || result.status !== "ok") return;
      const page = pageEntries(result.data.entries);
      change((list) => appendPage(cursor === null ? [] : list, page));
      more.current = result.data.has_more === true;
      setHasMore(more.current);
    } catch (error) {
      console.error("Failed to load history entries:", error);
    } finally {
      fetching.current = false;
      if (current()) setLoading(false);
    }
  }, [change]);

  const loadFirstPage = useCallback(() => {
    setLoading(true);
    void load(null);
  }, [load]);

  const loadMore = useCallback(() => {
    if (fetching.current || !more.current) return;
    fetching.current = true;
    void load(latest.current.at(-1)?.id ?? null);
  }, [load]);

  useEffect(() => {
    alive.current = true;
    loadFirstPage();
    const unlisten = events.historyUpdatePayload
      .listen(({ payload }) => {
        if (payload?.action !== "added" && payload?.action !== "updated") return;
        if (!isHistoryEntry(payload.entry)) {
          warnMalformed('"history-update-payload" entry', payload.entry);
          return;
        }
        change((list) => applyUpdate(list, payload));
      })
      .catch((error: unknown) => {
        console.error("Failed to listen to history updates:", error);
        return null;
      });
    return () => {
      alive.current = false;
      void unlisten.then((stop) => stop?.());
    };
  }, [loadFirstPage, change]);

  const toggleSavedNow = useCallback(async (id: number) => {
    const setSaved = (saved: boolean) =>
      change((list) => list.map((item) => (item.id === id ? { ...item, saved } : item)));
    const entry = latest.current.find((item) => item.id === id);
    if (!entry) return;
    const was = entry.saved;
    setSaved(!was);
    try {
      const result = await commands.toggleHistoryEntrySaved(id);
      if (result.status === "error" && alive.current) setSaved(was);
    } catch (error) {
      console.error("Failed to toggle saved status:", error);
      if (alive.current) setSaved(was);
    }
  }, [change]);

  const deleteNow = useCallback(
    async (id: number) => {
      change((list) => list.filter((entry) => entry.id !== id));
      let failure: unknown = undefined;
      try {
        const result = await commands.deleteHistoryEntry(id);
        if (result.status === "ok") return;
        failure = result.error;
      } catch (error) {
        failure = error;
      }
      console.error("Failed to delete entry:", failure);
      if (alive.current) loadFirstPage();
      notify({ title: i18n.t("settings.history.deleteError") });
    },
    [loadFirstPage, change],
  );

  // Stable across renders: every card is memoised on them.
  const toggleSaved = useCallback((id: number) => void toggleSavedNow(id), [toggleSavedNow]);
  const deleteEntry = useCallback((id: number) => void deleteNow(id), [deleteNow]);

  return { entries, loading, hasMore, loadMore, toggleSaved, deleteEntry };
}
