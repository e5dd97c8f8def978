// Stand-in until the notices store lands: only the members the main window shell uses.
import { create } from "zustand";
import { commands, events, type Notice } from "../bindings";

export type LocalNotice = {
  id: string;
  level: "error" | "warning";
  title: string;
  detail?: string;
  action?: { label: string; run: () => void };
  kept: boolean;
};

type NotifyOptions = {
  title: string;
  detail?: string;
  level?: "error" | "warning";
  action?: LocalNotice["action"];
  key?: string;
};

type NoticesState = {
  notices: Notice[];
  local: LocalNotice[];
  toasts: string[];
  panelOpen: boolean;
  footerShown: boolean;
  initialized: boolean;
  initialize(): Promise<void>;
  notify(options: NotifyOptions): void;
  openPanel(): void;
  hide(): void;
  dismiss(notice: Notice): Promise<void>;
  clearLocal(id: string): void;
  setFooterShown(shown: boolean): void;
};

// Keeps toasts to existing entries and the panel open only while something is listed.
function tidy(s: NoticesState) {
  const ids = new Set([...s.local.map((n) => n.id), ...s.notices.map((n) => n.source)]);
  return {
    toasts: s.toasts.filter((id) => ids.has(id)),
    panelOpen: s.panelOpen && ids.size > 0,
  };
}

export const useNoticesStore = create<NoticesState>()((set, get) => ({
  notices: [],
  local: [],
  toasts: [],
  panelOpen: false,
  footerShown: false,
  initialized: false,
  async initialize() {
    if (get().initialized) return;
    set({ initialized: true });
    let changed = false;
    await events.noticesChanged.listen(({ payload }) => {
      changed = true;
      const s = get();
      const raised = payload.raised;
      const toasts =
        raised && !s.panelOpen && !s.toasts.includes(raised.source)
          ? [...s.toasts, raised.source]
          : s.toasts;
      set({ notices: payload.notices, toasts });
      set(tidy(get()));
    });
    try {
      const notices = await commands.getActiveNotices();
      if (!changed) set({ notices });
    } catch (error) {
      console.error("Failed to load notices:", error);
    }
  },
  notify({ title, detail, level = "error", action, key }) {
    const id = key ?? `${title}|${detail ?? ""}`;
    const entry: LocalNotice = { id, level, title, detail, action, kept: key !== undefined };
    const s = get();
    set({
      local: [entry, ...s.local.filter((n) => n.id !== id)],
      toasts: s.panelOpen || s.toasts.includes(id) ? s.toasts : [...s.toasts, id],
    });
  },
  openPanel() {
    set({ panelOpen: true, toasts: [] });
  },
  hide() {
    set((s) => ({ panelOpen: false, toasts: [], local: s.local.filter((n) => n.kept) }));
  },
  async dismiss(notice) {
    try {
      await commands.dismissNotice(notice.source, notice.code);
    } catch (error) {
      console.error("Failed to dismiss notice:", error);
    }
  },
  clearLocal(id) {
    set((s) => ({ local: s.local.filter((n) => n.id !== id) }));
    set(tidy(get()));
  },
  setFooterShown(shown) {
    set({ footerShown: shown });
  },
}));
