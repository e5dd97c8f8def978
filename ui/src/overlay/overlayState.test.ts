import { describe, expect, it } from "vitest";
import type { Notice } from "../bindings";
import {
  barHeight,
  chooseDrawing,
  emptyStreamText,
  isNearBottom,
  isOverflowing,
  noticeWidthOf,
  smoothLevels,
  timerText,
  type DrawInput,
} from "./overlayState";

describe("smoothLevels", () => {
  const ones = Array<number>(16).fill(1);
  it.each<[string, number[], unknown[], number[]]>([
    ["keeps 0.7 of the old and takes 0.3 of the new", ones, [0, 2], [0.7, 1.3]],
    ["counts missing entries as 0", ones, [], [0.7, 0.7]],
    ["counts entries other than finite numbers ≥ 0 as 0", ones, [NaN, -1, "1", Infinity, null], Array(5).fill(0.7)],
  ])("%s", (_, old, received, want) => {
    const got = smoothLevels(old, received);
    expect(got).toHaveLength(16);
    want.forEach((level, i) => expect(got[i]).toBeCloseTo(level));
  });

  it("reads the first sixteen entries only", () => {
    const received = [...Array<number>(16).fill(0), ...Array<number>(9_984).fill(1)];
    expect(smoothLevels(Array<number>(16).fill(0), received)).toEqual(Array<number>(16).fill(0));
  });

  it("stays finite under the largest numbers", () => {
    let levels = Array<number>(16).fill(0);
    for (let i = 0; i < 50; i++) levels = smoothLevels(levels, Array<number>(16).fill(1e308));
    expect(levels.every(Number.isFinite)).toBe(true);
  });
});

describe("barHeight", () => {
  it.each([
    [0, 3],
    [1, 18],
    [0.5, 3 + 0.5 ** 0.7 * 15],
    [5, 18],
    [1e308, 18],
    [Infinity, 18],
    [-2, 3],
    [NaN, 3],
  ])("level %s draws %s px", (level, want) => expect(barHeight(level)).toBeCloseTo(want));
});

describe("timerText", () => {
  it.each([
    [0, "0:00"],
    [7, "0:07"],
    [60, "1:00"],
    [750, "12:30"],
  ])("%s s reads %s", (seconds, want) => expect(timerText(seconds)).toBe(want));
});

describe("live text box measures", () => {
  it.each([
    [65, 64, false],
    [66, 64, true],
  ])("content %s px in a %s px box overflows: %s", (content, box, want) =>
    expect(isOverflowing(content, box)).toBe(want),
  );

  it.each([
    [200, 136, 64, true],
    [200, 120, 64, true],
    [200, 119, 64, false],
  ])("content %s px scrolled to %s in a %s px box is near the bottom: %s", (content, offset, box, want) =>
    expect(isNearBottom(content, offset, box)).toBe(want),
  );

  it("sizes a notice card by its title rounded up", () => {
    expect(noticeWidthOf(80.2)).toBe(130);
    expect(noticeWidthOf(80)).toBe(129);
  });
});

describe("chooseDrawing", () => {
  const failed: Notice = { code: "TranscriptionFailed", level: "error", source: "dictation", detail: null };
  const base: DrawInput = {
    visible: true,
    state: "recording",
    modelLoading: false,
    slowLoad: false,
    slowLoadSeen: false,
    streamText: emptyStreamText,
    streamPhase: "listening",
    workKind: "transcribing",
    notice: null,
    explanation: undefined,
  };
  const text = { committed: "hello", tentative: "wor" };
  const streaming = { state: "streaming" };
  const working = { state: "streaming", streamPhase: "working" } as const;
  const live = { state: "live_notice", notice: failed };

  // What each case draws, in short: the card, its base row (a working row by its label) and its
  // marks.
  function summary(input: Partial<DrawInput>): string {
    const drawing = chooseDrawing({ ...base, ...input });
    if (drawing.kind === "nothing") return "nothing";
    const { row } = drawing;
    const rowText =
      row.kind === "working"
        ? row.label.slice("overlay.".length)
        : row.kind === "recording" && row.hasTimer
          ? "recording timer"
          : row.kind;
    const marks =
      drawing.kind === "compact"
        ? [drawing.busy && "busy"]
        : [
            drawing.open && "open",
            drawing.working && "working",
            drawing.leaving && "leaving",
            drawing.fitsNotice && "fits",
          ];
    return [drawing.kind, rowText, ...marks.filter(Boolean)].join(", ");
  }

  it.each<[string, Partial<DrawInput>, string]>([
    ["hidden without a notice", { ...streaming, visible: false, streamText: text }, "nothing"],
    ["recording", {}, "compact, recording"],
    ["a notice stored while recording", { notice: failed }, "compact, recording"],
    ["the notice state without a notice", { state: "notice" }, "compact, recording"],
    ["an unknown state", { state: "dancing" }, "compact, recording"],
    ["a notice", { state: "notice", notice: failed }, "compact, notice"],
    ["a hidden notice", { state: "notice", notice: failed, visible: false }, "compact, notice"],
    ["transcribing", { state: "transcribing" }, "compact, transcribing, busy"],
    ["transcribing, loading", { state: "transcribing", modelLoading: true }, "compact, loadingModel, busy"],
    ["processing, loading", { state: "processing", modelLoading: true }, "compact, processing, busy"],
    ["processing, hidden", { state: "processing", notice: failed, visible: false }, "nothing"],
    ["a live notice state without a notice", { state: "live_notice" }, "compact, recording"],
    ["streaming", streaming, "streaming, recording"],
    ["streaming with text", { ...streaming, streamText: text }, "streaming, recording timer, open"],
    ["streaming, slow load", { ...streaming, slowLoad: true }, "streaming, recording timer, open"],
    ["streaming after a slow load", { ...streaming, slowLoadSeen: true }, "streaming, recording timer, open"],
    ["working after a slow load", { ...working, slowLoadSeen: true }, "streaming, transcribing, working"],
    ["working with text", { ...working, streamText: text }, "streaming, transcribing, open"],
    ["working, loading", { ...working, modelLoading: true }, "streaming, loadingModel, working"],
    ["polishing, loading", { ...working, workKind: "polishing", modelLoading: true }, "streaming, processing, working"],
    ["a live notice", live, "streaming, notice, fits"],
    ["a live notice with a detail", { ...live, notice: { ...failed, detail: "no disk" } }, "streaming, notice, open"],
    ["a live notice, explained", { ...live, explanation: "Try again." }, "streaming, notice, open"],
    ["a live notice over text", { ...live, streamText: text }, "streaming, notice, open"],
    ["a live notice while working", { ...live, streamPhase: "working" }, "streaming, notice, fits"],
    ["a live notice, leaving", { ...live, visible: false }, "streaming, notice, leaving, fits"],
  ])("%s", (_, input, want) => expect(summary(input)).toBe(want));

  it.each<[string, Partial<DrawInput>, object]>([
    ["the loading text alone", { slowLoad: true }, { showLoading: true, detail: null, hasCaret: false }],
    ["the caret after a slow load", { slowLoadSeen: true }, { showLoading: false, hasCaret: true }],
    ["the texts and the caret", { streamText: text }, { committed: "hello", tentative: "wor", hasCaret: true }],
    ["no caret while working", { ...working, streamText: text }, { hasCaret: false }],
    ["the explanation first", { ...live, notice: { ...failed, detail: "x" }, explanation: "Why." }, { detail: "Why." }],
    ["no caret in a live notice", { ...live, notice: { ...failed, detail: "x" } }, { detail: "x", hasCaret: false }],
    ["no detail over text", { ...live, notice: { ...failed, detail: "x" }, streamText: text }, { detail: null }],
  ])("the text area holds %s", (_, input, want) => {
    const drawing = chooseDrawing({ ...base, state: "streaming", ...input });
    expect(drawing.kind === "streaming" && drawing.text).toMatchObject(want);
  });
});
