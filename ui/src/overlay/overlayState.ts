// What the overlay draws, as plain functions of its state: the level smoothing, the bar heights,
// the timer text, the live text box's measures and the choice of card and rows.
import type { Notice, StreamPhase, StreamTextEvent, StreamWorkKind } from "../bindings";

export const levelCount = 16;
export const barCount = 9;
export const armingBarHeight = 6;
export const slowLoadDelayMs = 2_000;
export const hideClearDelayMs = 300;
export const tickMs = 1_000;
// The notice glyph (16), the gap after it (7) and the row's side padding (2 × 13).
export const noticeWidthExtra = 49;
const keptShare = 0.7;
const minBar = 3;
const maxBar = 18;
const stickSlack = 16;
const overflowSlack = 1;

export const emptyStreamText: StreamTextEvent = { committed: "", tentative: "" };

// An entry that is not a finite number ≥ 0 counts as 0: a NaN or an infinity would otherwise
// stay in the smoothed level for good.
function levelOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

export function smoothLevels(levels: readonly number[], received: readonly unknown[]): number[] {
  return Array.from(
    { length: levelCount },
    (_, i) => (levels[i] ?? 0) * keptShare + levelOf(received[i]) * (1 - keptShare),
  );
}

export function barHeight(level: number): number {
  if (!(level > 0)) return minBar;
  return Math.max(minBar, Math.min(maxBar, minBar + level ** 0.7 * (maxBar - minBar)));
}

// A bar is drawn at the full height and scaled down to its level's.
export function barScale(level: number): number {
  return barHeight(level) / maxBar;
}

export function timerText(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function isOverflowing(contentHeight: number, visibleHeight: number): boolean {
  return contentHeight > visibleHeight + overflowSlack;
}

export function isNearBottom(contentHeight: number, scrollOffset: number, visibleHeight: number): boolean {
  return contentHeight - scrollOffset - visibleHeight <= stickSlack;
}

export function noticeWidthOf(titleWidth: number): number {
  return Math.ceil(titleWidth) + noticeWidthExtra;
}

export type WorkLabel = "overlay.processing" | "overlay.loadingModel" | "overlay.transcribing";

export type Row =
  | { kind: "recording"; hasTimer: boolean }
  | { kind: "working"; label: WorkLabel }
  | { kind: "notice"; notice: Notice };

// The streaming card's text area, in drawing order.
export type TextArea = {
  showLoading: boolean;
  detail: string | null;
  committed: string;
  tentative: string;
  hasCaret: boolean;
};

export type Drawing =
  | { kind: "nothing" }
  | {
      kind: "streaming";
      row: Row;
      text: TextArea;
      open: boolean;
      working: boolean;
      leaving: boolean;
      notice: Notice | null;
      // A closed live notice card is as wide as its measured title needs.
      fitsNotice: boolean;
    }
  | { kind: "compact"; row: Row; busy: boolean; notice: Notice | null };

export type DrawInput = {
  visible: boolean;
  state: string;
  modelLoading: boolean;
  slowLoad: boolean;
  slowLoadSeen: boolean;
  streamText: StreamTextEvent;
  streamPhase: StreamPhase;
  workKind: StreamWorkKind;
  notice: Notice | null;
  // The stored notice's explanation text, when its code has one.
  explanation: string | undefined;
};

const workLabel = (isProcessing: boolean, modelLoading: boolean): WorkLabel =>
  isProcessing ? "overlay.processing" : modelLoading ? "overlay.loadingModel" : "overlay.transcribing";

const isNoticeState = (state: string) => state === "notice" || state === "live_notice";

export function chooseDrawing(input: DrawInput): Drawing {
  const { visible, state, modelLoading, streamText } = input;
  const notice = input.notice && isNoticeState(state) ? input.notice : null;
  if (!visible && !notice) return { kind: "nothing" };

  const liveNotice = state === "live_notice" && notice !== null;
  if (state === "streaming" || liveNotice) {
    const hasText = streamText.committed !== "" || streamText.tentative !== "";
    const working = !liveNotice && input.streamPhase === "working";
    const detail =
      notice && liveNotice && !hasText
        ? (input.explanation !== undefined ? input.explanation : notice.detail) || null
        : null;
    const showLoading = !liveNotice && input.slowLoad && !working && !hasText;
    const open = liveNotice
      ? hasText || detail !== null
      : hasText || showLoading || (input.slowLoadSeen && !working);
    let row: Row;
    if (notice && liveNotice) row = { kind: "notice", notice };
    else if (working) row = { kind: "working", label: workLabel(input.workKind === "polishing", modelLoading) };
    else row = { kind: "recording", hasTimer: open };
    return {
      kind: "streaming",
      row,
      text: {
        showLoading,
        detail,
        committed: streamText.committed,
        tentative: streamText.tentative,
        hasCaret: !working && !showLoading && !liveNotice,
      },
      open,
      working: working && !hasText,
      leaving: !visible,
      notice,
      fitsNotice: liveNotice && !open,
    };
  }

  const busy = state === "transcribing" || state === "processing";
  let row: Row;
  if (notice) row = { kind: "notice", notice };
  else if (busy) row = { kind: "working", label: workLabel(state === "processing", modelLoading) };
  else row = { kind: "recording", hasTimer: false };
  return { kind: "compact", row, busy: busy && visible, notice };
}
