// The overlay's one state, made when the page loads and kept for its life (the window is hidden
// between dictations, not closed), and the core's events that change it.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { useShallow } from "zustand/react/shallow";
import { commands, events } from "../bindings";
import type {
  Notice,
  OverlayPosition,
  StreamPhase,
  StreamPhaseEvent,
  StreamTextEvent,
  StreamWorkKind,
  Theme,
} from "../bindings";
import { syncLanguageFromSettings } from "../i18n";
import { listen } from "../ipc";
import type { UnlistenFn } from "../ipc";
import { isNotice, isRecord, warnMalformed, warnMalformedWithheld } from "../stores/guards";
import { applyTheme, readStoredTheme, themes } from "../stores/theme";
import {
  barCount,
  emptyStreamText,
  hideClearDelayMs,
  levelCount,
  slowLoadDelayMs,
  smoothLevels,
  tickMs,
} from "./overlayState";

export type OverlayState = {
  visible: boolean;
  // The overlay state last shown; a text this page does not know is kept as it came.
  state: string;
  // Audio flows for the current recording.
  ready: boolean;
  modelLoading: boolean;
  slowLoad: boolean;
  // Latched while streaming: the card stays open after a slow load ends.
  slowLoadSeen: boolean;
  levels: number[];
  bars: number[];
  streamText: StreamTextEvent;
  streamPhase: StreamPhase;
  workKind: StreamWorkKind;
  elapsedSeconds: number;
  // Each streaming show draws a new card.
  streamShows: number;
  position: OverlayPosition;
  notice: Notice | null;
  noticeWidth: number | null;
  overflowing: boolean;
  stickToBottom: boolean;
};

const zeros = (length: number) => Array<number>(length).fill(0);

export const useOverlayStore = create<OverlayState>()(
  immer(() => ({
    visible: false,
    state: "recording",
    ready: false,
    modelLoading: false,
    slowLoad: false,
    slowLoadSeen: false,
    levels: zeros(levelCount),
    bars: zeros(barCount),
    streamText: emptyStreamText,
    streamPhase: "listening" as StreamPhase,
    workKind: "transcribing" as StreamWorkKind,
    elapsedSeconds: 0,
    streamShows: 0,
    position: "bottom" as OverlayPosition,
    notice: null,
    noticeWidth: null,
    overflowing: false,
    stickToBottom: true,
  })),
);

export const useOverlayView = () =>
  useOverlayStore(
    useShallow((s) => ({
      visible: s.visible,
      state: s.state,
      modelLoading: s.modelLoading,
      slowLoad: s.slowLoad,
      slowLoadSeen: s.slowLoadSeen,
      streamText: s.streamText,
      streamPhase: s.streamPhase,
      workKind: s.workKind,
      streamShows: s.streamShows,
      position: s.position,
      notice: s.notice,
      noticeWidth: s.noticeWidth,
    })),
  );
export const useRecordingLook = () =>
  useOverlayStore(
    useShallow((s) => ({ ready: s.ready, bars: s.bars, elapsedSeconds: s.elapsedSeconds })),
  );
export const useLiveTextLook = () =>
  useOverlayStore(useShallow((s) => ({ overflowing: s.overflowing, stickToBottom: s.stickToBottom })));

let hideClearTimer: ReturnType<typeof setTimeout> | undefined;
let loadTimer: ReturnType<typeof setTimeout> | undefined;
let tickTimer: ReturnType<typeof setInterval> | undefined;
// Bumped by every show and hide: a show still waiting when a later one of them arrives gives up,
// so the later event has the last word.
let showSequence = 0;

function update(recipe: (draft: OverlayState) => void): void {
  useOverlayStore.setState((draft) => {
    recipe(draft);
    if (draft.slowLoad && draft.state === "streaming") draft.slowLoadSeen = true;
  });
}

function cancelHideClear(): void {
  clearTimeout(hideClearTimer);
  hideClearTimer = undefined;
}

function cancelLoadTimer(): void {
  clearTimeout(loadTimer);
  loadTimer = undefined;
}

// The timer counts only while a streaming card is shown for a recording whose audio flows.
function followTick(state: OverlayState): void {
  const isCounting = state.state === "streaming" && state.visible && state.ready;
  if (isCounting && tickTimer === undefined) {
    tickTimer = setInterval(() => update((draft) => void (draft.elapsedSeconds += 1)), tickMs);
  } else if (!isCounting && tickTimer !== undefined) {
    clearInterval(tickTimer);
    tickTimer = undefined;
  }
}

// Only the position is read here; the answer holds API keys, so none of it is ever printed.
async function readPosition(): Promise<OverlayPosition | undefined> {
  try {
    const result = await commands.getAppSettings();
    if (result.status !== "ok") {
      console.warn("Failed to read the overlay position:", result.error);
      return undefined;
    }
    if (!isRecord(result.data)) {
      warnMalformedWithheld("get_app_settings answer");
      return undefined;
    }
    return result.data.overlay_position === "top" ? "top" : "bottom";
  } catch (error) {
    console.warn("Failed to read the overlay position:", error);
    return undefined;
  }
}

async function show(payload: unknown): Promise<void> {
  if (typeof payload !== "string") {
    warnMalformed('"show-overlay" payload', payload);
    return;
  }
  const shown = payload;
  const sequence = ++showSequence;
  cancelHideClear();
  update((draft) => {
    if (shown !== "notice" && shown !== "live_notice") draft.notice = null;
    if (shown === "recording" || shown === "streaming") {
      draft.ready = false;
      draft.levels = zeros(levelCount);
      draft.bars = zeros(barCount);
      draft.streamText = emptyStreamText;
    }
  });
  await syncLanguageFromSettings();
  const position = await readPosition();
  if (sequence !== showSequence) return;
  update((draft) => {
    if (position) draft.position = position;
    draft.state = shown;
    if (shown === "streaming") {
      draft.streamPhase = "listening";
      draft.workKind = "transcribing";
      draft.elapsedSeconds = 0;
      draft.slowLoadSeen = false;
      draft.streamShows += 1;
      draft.stickToBottom = true;
      draft.overflowing = false;
    }
    draft.visible = true;
  });
}

function hide(): void {
  showSequence += 1;
  update((draft) => {
    draft.visible = false;
    draft.ready = false;
  });
  cancelHideClear();
  hideClearTimer = setTimeout(() => {
    hideClearTimer = undefined;
    update((draft) => {
      draft.notice = null;
      draft.streamText = emptyStreamText;
    });
  }, hideClearDelayMs);
}

function takeNotice(payload: unknown): void {
  if (!isNotice(payload)) {
    warnMalformed('"overlay-notice" payload', payload);
    return;
  }
  cancelHideClear();
  update((draft) => void (draft.notice = payload));
}

function readyForAudio(): void {
  update((draft) => {
    draft.elapsedSeconds = 0;
    draft.ready = true;
  });
}

function takeLevels(payload: unknown): void {
  if (!Array.isArray(payload)) {
    warnMalformed('"mic-level" payload', payload);
    return;
  }
  update((draft) => {
    draft.levels = smoothLevels(draft.levels, payload);
    draft.bars = draft.levels.slice(0, barCount);
  });
}

function isStreamText(value: unknown): value is StreamTextEvent {
  return isRecord(value) && typeof value.committed === "string" && typeof value.tentative === "string";
}

const phases: readonly unknown[] = ["listening", "working"] satisfies StreamPhase[];
const workKinds: readonly unknown[] = ["transcribing", "polishing"] satisfies StreamWorkKind[];

function isStreamPhase(value: unknown): value is StreamPhaseEvent {
  return (
    isRecord(value) &&
    phases.includes(value.phase) &&
    (value.kind === undefined || value.kind === null || workKinds.includes(value.kind))
  );
}

function takeStreamText(payload: unknown): void {
  if (!isStreamText(payload)) {
    warnMalformed('"stream-text-event" payload', payload);
    return;
  }
  update((draft) => void (draft.streamText = { committed: payload.committed, tentative: payload.tentative }));
}

function takeStreamPhase(payload: unknown): void {
  if (!isStreamPhase(payload)) {
    warnMalformed('"stream-phase-event" payload', payload);
    return;
  }
  update((draft) => {
    draft.streamPhase = payload.phase;
    if (payload.kind) draft.workKind = payload.kind;
  });
}

function takeModelState(payload: unknown): void {
  if (!isRecord(payload)) {
    warnMalformed('"model-state-changed" payload', payload);
    return;
  }
  switch (payload.event_type) {
    case "loading_started":
      cancelLoadTimer();
      loadTimer = setTimeout(() => {
        loadTimer = undefined;
        update((draft) => void (draft.slowLoad = true));
      }, slowLoadDelayMs);
      update((draft) => {
        draft.modelLoading = true;
        draft.slowLoad = false;
      });
      break;
    case "loading_completed":
    case "loading_failed":
      cancelLoadTimer();
      update((draft) => {
        draft.modelLoading = false;
        draft.slowLoad = false;
      });
      break;
  }
}

const isTheme = (value: unknown): value is Theme => themes.includes(value as Theme);

// The stored theme at once, then the settings' one unless a "theme-changed" came first: that is
// newer than the answer.
async function startTheme(isChangeSeen: () => boolean): Promise<void> {
  applyTheme(readStoredTheme());
  try {
    const result = await commands.getAppSettings();
    if (result.status !== "ok" || isChangeSeen()) return;
    const theme = isRecord(result.data) ? (result.data.theme ?? "light") : undefined;
    // Only the theme's own value is shown: the rest of the answer holds API keys.
    if (isTheme(theme)) applyTheme(theme);
    else warnMalformed("theme setting", theme);
  } catch (error) {
    console.warn("Failed to sync theme from settings:", error);
  }
}

// Applies the theme and registers every listener; the returned function removes them and stops
// the timers.
export function startOverlay(): () => void {
  let isStopped = false;
  let isThemeChangeSeen = false;
  void startTheme(() => isThemeChangeSeen || isStopped);

  const followTheme = (payload: unknown) => {
    if (!isTheme(payload)) {
      warnMalformed('"theme-changed" payload', payload);
      return;
    }
    isThemeChangeSeen = true;
    applyTheme(payload);
  };
  // A removal takes effect only once the bridge has it; an event in between is not ours any more.
  const take =
    (handler: (payload: unknown) => void) =>
    ({ payload }: { payload: unknown }) => {
      if (!isStopped) handler(payload);
    };
  const registrations: Promise<UnlistenFn>[] = [
    listen("overlay-notice", take(takeNotice)),
    listen("show-overlay", take((payload) => void show(payload))),
    listen("hide-overlay", take(hide)),
    listen("recording-ready", take(readyForAudio)),
    listen("mic-level", take(takeLevels)),
    events.streamTextEvent.listen(take(takeStreamText)),
    events.streamPhaseEvent.listen(take(takeStreamPhase)),
    listen("model-state-changed", take(takeModelState)),
    listen("theme-changed", take(followTheme)),
  ];
  const unsubscribe = useOverlayStore.subscribe(followTick);
  followTick(useOverlayStore.getState());

  const root = document.documentElement;
  Promise.all(registrations).then(
    () => {
      // The browser tests fire the core's events only after this mark: one fired earlier would
      // reach no listener and be lost.
      if (!isStopped) root.dataset.listening = "true";
    },
    (error: unknown) => console.error("Failed to listen to the overlay events:", error),
  );

  return () => {
    isStopped = true;
    showSequence += 1;
    delete root.dataset.listening;
    for (const registration of registrations) {
      registration.then((unlisten) => void unlisten()).catch(() => {});
    }
    unsubscribe();
    cancelHideClear();
    cancelLoadTimer();
    clearInterval(tickTimer);
    tickTimer = undefined;
  };
}

export function setNoticeWidth(width: number): void {
  update((draft) => void (draft.noticeWidth = width));
}

export function setOverflowing(isOverflowing: boolean): void {
  update((draft) => void (draft.overflowing = isOverflowing));
}

export function setStickToBottom(isNearBottom: boolean): void {
  update((draft) => void (draft.stickToBottom = isNearBottom));
}

// Neither command answers anything the page shows.
export function cancelOperation(): void {
  commands.cancelOperation().catch((error: unknown) => console.warn("Failed to cancel:", error));
}

export function dismissNotice(): void {
  commands
    .dismissOverlayNotice()
    .catch((error: unknown) => console.warn("Failed to dismiss the overlay notice:", error));
}
