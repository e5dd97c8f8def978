// The core's active notices and the page's own, the toasts and the notice panel.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { commands, events } from "../bindings";
import type { Notice } from "../bindings";
import { isNoticeList, isNoticesChanged, warnMalformed } from "./guards";

export type PageNoticeLevel = "error" | "warning";

export type PageNoticeAction = { label: string; run: () => void };

export type PageNotice = {
  id: string;
  level: PageNoticeLevel;
  title: string;
  detail?: string;
  action?: PageNoticeAction;
  // Raised with an explicit key: survives `hide` and counts in the footer.
  kept: boolean;
};

export type NotifyOptions = {
  title: string;
  detail?: string;
  level?: PageNoticeLevel;
  action?: PageNoticeAction;
  key?: string;
};

export type NoticesState = {
  notices: Notice[];
  local: PageNotice[];
  // A core notice is shown as a toast by its `source`, a page notice by its `id`.
  toasts: string[];
  panelOpen: boolean;
  footerShown: boolean;
  initialized: boolean;
  initialize: () => Promise<void>;
  notify: (options: NotifyOptions) => void;
  openPanel: () => void;
  hide: () => void;
  dismiss: (notice: Notice) => Promise<void>;
  clearLocal: (id: string) => void;
  setFooterShown: (shown: boolean) => void;
};

type Draft = Pick<NoticesState, "notices" | "local" | "toasts" | "panelOpen">;

function tidy(state: Draft): void {
  const ids = new Set<string>([
    ...state.notices.map((notice) => notice.source),
    ...state.local.map((notice) => notice.id),
  ]);
  state.toasts = state.toasts.filter((id) => ids.has(id));
  if (ids.size === 0) state.panelOpen = false;
}

let initializing = false;

export const useNoticesStore = create<NoticesState>()(
  immer((set) => ({
    notices: [],
    local: [],
    toasts: [],
    panelOpen: false,
    footerShown: false,
    initialized: false,

    initialize: async () => {
      if (initializing) return;
      initializing = true;
      // An event that arrives before the answer is newer than it.
      let eventSeen = false;
      try {
        await events.noticesChanged.listen(({ payload }) => {
          if (!isNoticesChanged(payload)) {
            warnMalformed('"notices-changed" payload', payload);
            return;
          }
          eventSeen = true;
          set((state) => {
            state.notices = payload.notices;
            const raised = payload.raised;
            if (raised && !state.panelOpen && !state.toasts.includes(raised.source)) {
              state.toasts.push(raised.source);
            }
            tidy(state);
          });
        });
      } catch (error) {
        console.error("Failed to listen to notices:", error);
      }
      try {
        const active = await commands.getActiveNotices();
        if (!isNoticeList(active)) {
          warnMalformed("get_active_notices answer", active);
        } else if (!eventSeen) {
          set((state) => {
            state.notices = active;
            tidy(state);
          });
        }
      } catch (error) {
        console.error("Failed to load notices:", error);
      }
      set((state) => {
        state.initialized = true;
      });
    },

    notify: ({ title, detail, level = "error", action, key }) => {
      const id = key ?? `${title}|${detail ?? ""}`;
      const entry: PageNotice = { id, level, title, kept: key !== undefined };
      if (detail !== undefined) entry.detail = detail;
      if (action !== undefined) entry.action = action;
      set((state) => {
        state.local = [entry, ...state.local.filter((notice) => notice.id !== id)];
        if (!state.panelOpen && !state.toasts.includes(id)) state.toasts.push(id);
      });
    },

    openPanel: () =>
      set((state) => {
        state.panelOpen = true;
        state.toasts = [];
      }),

    hide: () =>
      set((state) => {
        state.panelOpen = false;
        state.toasts = [];
        state.local = state.local.filter((notice) => notice.kept);
      }),

    // The list changes only through the "notices-changed" event that follows.
    dismiss: async (notice) => {
      try {
        await commands.dismissNotice(notice.source, notice.code);
      } catch (error) {
        console.error("Failed to dismiss notice:", error);
      }
    },

    clearLocal: (id) =>
      set((state) => {
        state.local = state.local.filter((notice) => notice.id !== id);
        tidy(state);
      }),

    setFooterShown: (shown) =>
      set((state) => {
        state.footerShown = shown;
      }),
  })),
);

// For code outside screens: raises a page notice.
export function notify(options: NotifyOptions): void {
  useNoticesStore.getState().notify(options);
}

