// The practice lessons: follows the core's recording and transcription events and decides what
// the mascot says. It never drives a dictation; it only watches one.
import type { RecordingPhase, TranscriptionCompleteEvent } from "../../../bindings";
import { modelCatalog } from "../../../lib/catalog";
import type { OnboardingLessons } from "../../../stores/onboarding";

export type LessonWay = "hold" | "tap";
export type LessonPhase = "idle" | "listening" | "typing";

export type TryResult =
  | { kind: "none" }
  | { kind: "silent" }
  | { kind: "noWords" }
  | { kind: "nothingTyped" }
  | { kind: "done"; way: LessonWay }
  | { kind: "finale" };

export type LessonSnapshot = {
  take: LessonWay | null;
  phase: LessonPhase;
  waiting: boolean;
  keysDown: boolean;
  result: TryResult;
  fives: number;
  slowWait: number | null;
};

export type LessonHost = {
  holdThresholdMs: () => number;
  lessons: () => OnboardingLessons;
  pass: (way: LessonWay) => void;
  // The note's text area has the focus, and the page has it.
  noteFocused: () => boolean;
  onSilent: () => void;
};

export const holdMarginMs = 150;
export const typingMessageMs = 400;
export const minimumDisplayMs = 500;
export const noWordsExpiryMs = 5_000;
export const doneExpiryMs = 2_000;

const none: TryResult = { kind: "none" };

export function nextLesson(lessons: OnboardingLessons): LessonWay | null {
  if (!lessons.hold) return "hold";
  if (!lessons.tap) return "tap";
  return null;
}

// Slow: at least 5 s of audio transcribed at under the speed the catalog's grading calls quick
// (its dictation length over its longest acceptable wait).
export function isSlowDictation(audioSeconds: number, waitSeconds: number): boolean {
  const { dictationSeconds, overallMaxWaitSeconds } = modelCatalog.methodology;
  return audioSeconds >= 5 && audioSeconds / Math.max(waitSeconds, 0.05) < dictationSeconds / overallMaxWaitSeconds;
}

type Timer = ReturnType<typeof setTimeout> | null;

export class TryLessons {
  private state: LessonSnapshot = {
    take: null,
    phase: "idle",
    waiting: false,
    keysDown: false,
    result: none,
    fives: 0,
    slowWait: null,
  };
  private locked = false;
  private holdTimer: Timer = null;
  private typingTimer: Timer = null;
  private displayTimer: Timer = null;
  private expiryTimer: Timer = null;
  private typingShownAt: number | null = null;
  private pending: (() => void) | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: LessonHost) {}

  snapshot = (): LessonSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  recordingState(phase: RecordingPhase): void {
    switch (phase) {
      case "started":
        this.flushPending();
        this.clear("expiryTimer");
        this.locked = false;
        this.update({ keysDown: true, phase: "listening" });
        this.clear("holdTimer");
        this.holdTimer = setTimeout(() => {
          this.holdTimer = null;
          if (!this.locked) this.update({ take: "hold" });
        }, this.host.holdThresholdMs() + holdMarginMs);
        break;
      case "locked":
        this.locked = true;
        this.clear("holdTimer");
        this.update({ keysDown: false, take: "tap" });
        break;
      case "cancelled":
        this.clear("holdTimer");
        this.clear("typingTimer");
        this.typingShownAt = null;
        this.update({ keysDown: false, waiting: false, phase: "idle", take: null, result: none });
        break;
      case "stopped":
        this.clear("holdTimer");
        this.update({ keysDown: false, phase: "typing" });
        this.clear("typingTimer");
        this.typingTimer = setTimeout(() => {
          this.typingTimer = null;
          this.typingShownAt = Date.now();
          this.update({ waiting: true });
        }, typingMessageMs);
        break;
    }
  }

  transcriptionComplete(event: TranscriptionCompleteEvent): void {
    this.clear("typingTimer");
    const way: LessonWay = this.state.take ?? (this.locked ? "tap" : "hold");
    const focused = this.host.noteFocused();
    const apply = () => this.applyOutcome(event, way, focused);

    const shownFor = this.typingShownAt === null ? null : Date.now() - this.typingShownAt;
    if (shownFor === null || shownFor >= minimumDisplayMs) {
      apply();
      return;
    }
    // Once shown, the typing message stays long enough to be read.
    this.flushPending();
    this.pending = apply;
    this.displayTimer = setTimeout(() => {
      this.displayTimer = null;
      this.flushPending();
    }, minimumDisplayMs - shownFor);
  }

  // The result goes back to none: the user dealt with it (focus back in the note, another
  // microphone, the finale taking over).
  clearResult(): void {
    if (this.state.result.kind !== "none") this.update({ result: none });
  }

  addFive(): void {
    this.update({ fives: this.state.fives + 1 });
  }

  dispose(): void {
    for (const name of ["holdTimer", "typingTimer", "displayTimer", "expiryTimer"] as const) this.clear(name);
    this.pending = null;
  }

  private applyOutcome(event: TranscriptionCompleteEvent, way: LessonWay, focused: boolean): void {
    this.typingShownAt = null;
    this.update({ waiting: false, phase: "idle", take: null });
    switch (event.outcome) {
      case "failed":
        this.update({ result: none });
        return;
      case "silent":
        this.update({ result: { kind: "silent" } });
        this.host.onSilent();
        return;
      case "empty":
        this.update({ result: { kind: "noWords" } });
        this.clear("expiryTimer");
        this.expiryTimer = setTimeout(() => {
          this.expiryTimer = null;
          if (this.state.result.kind === "noWords") this.update({ result: none });
        }, noWordsExpiryMs);
        return;
      case "typed":
        break;
    }
    if (!focused) {
      this.update({ result: { kind: "nothingTyped" } });
      return;
    }
    const before = this.host.lessons();
    const first = !before[way];
    if (first) this.host.pass(way);
    if (isSlowDictation(event.audio_seconds, event.wait_seconds)) this.update({ slowWait: event.wait_seconds });
    if (!first) {
      this.update({ result: none });
      return;
    }
    if (nextLesson({ ...before, [way]: true }) === null) {
      this.update({ result: { kind: "finale" } });
      return;
    }
    this.update({ fives: this.state.fives + 1, result: { kind: "done", way } });
    this.clear("expiryTimer");
    this.expiryTimer = setTimeout(() => {
      this.expiryTimer = null;
      this.update({ result: none });
    }, doneExpiryMs);
  }

  private flushPending(): void {
    this.clear("displayTimer");
    const pending = this.pending;
    this.pending = null;
    pending?.();
  }

  private clear(name: "holdTimer" | "typingTimer" | "displayTimer" | "expiryTimer"): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  private update(fields: Partial<LessonSnapshot>): void {
    this.state = { ...this.state, ...fields };
    for (const listener of [...this.listeners]) listener();
  }
}
