// What the mascot's speech bubble says, and how narrow it may be drawn.
import type { LessonSnapshot, LessonWay } from "./lessons";

export type TryStage = "try" | "windup" | "five" | "fly" | "set";
export type FinaleHow = "five" | "auto" | "skip";
export type BubbleShape = "instruction" | "outcome" | "problem";
export type BubbleMood = "point" | "cheer" | "oops" | "ready";

// `main` and `sub` are locale keys; `keys` marks a main line holding the shortcut's caps.
export type BubbleContent = {
  shape: BubbleShape;
  id: string;
  main: string;
  sub?: string;
  extra?: "capture" | "microphones" | "highFive";
  keys?: boolean;
  mood: BubbleMood;
};

export type BubbleInput = {
  stage: TryStage;
  how: FinaleHow | null;
  capturing: boolean;
  lessons: LessonSnapshot;
  todo: LessonWay | null;
};

export function bubbleContent({ stage, how, capturing, lessons, todo }: BubbleInput): BubbleContent {
  const { phase, take, waiting, result } = lessons;
  if ((stage === "windup" || stage === "five" || stage === "fly") && how === "auto")
    return { shape: "instruction", id: "giveFive", main: "onboarding.try.giveFive", mood: "cheer" };
  if (capturing) return { shape: "instruction", id: "capture", main: "", extra: "capture", mood: "point" };
  if (phase === "typing" && waiting)
    return { shape: "instruction", id: "watch", main: "onboarding.try.watch", mood: "point" };
  if (phase !== "idle" && take === "tap")
    return { shape: "instruction", id: "tapAgain", main: "onboarding.try.tapAgain", keys: true, mood: "point" };
  if (phase !== "idle" && take === "hold")
    return { shape: "instruction", id: "letGo", main: "onboarding.try.letGo", keys: true, mood: "point" };
  if (result.kind === "done")
    return result.way === "hold"
      ? { shape: "outcome", id: "doneHold", main: "onboarding.try.doneHold", sub: "onboarding.try.doneHoldNext", mood: "cheer" }
      : { shape: "outcome", id: "doneTap", main: "onboarding.try.doneTap", sub: "onboarding.try.doneTapNext", mood: "cheer" };
  if (result.kind === "silent")
    return {
      shape: "problem",
      id: "silent",
      main: "onboarding.try.silent",
      sub: "onboarding.try.silentSub",
      extra: "microphones",
      mood: "oops",
    };
  if (result.kind === "nothingTyped")
    return {
      shape: "problem",
      id: "nothingTyped",
      main: "onboarding.try.nothingTyped",
      sub: "onboarding.try.nothingTypedSub",
      mood: "oops",
    };
  if (result.kind === "noWords")
    return { shape: "problem", id: "noWords", main: "onboarding.try.noWords", sub: "onboarding.try.noWordsSub", mood: "oops" };
  if (todo === "hold") return { shape: "instruction", id: "hold", main: "onboarding.try.hold", keys: true, mood: "point" };
  if (todo === "tap")
    return { shape: "instruction", id: "tapNext", main: "onboarding.try.tapNext", keys: true, mood: "point" };
  return { shape: "outcome", id: "highFive", main: "onboarding.try.giveFive", extra: "highFive", mood: "ready" };
}

// The narrowest width whose content is no taller than at its natural width: a halving search in
// (0, natural + 1]. `heightAt` lays the content out at a width and answers its height.
export function narrowestWidth(naturalWidth: number, heightAt: (width: number) => number): number {
  const target = heightAt(naturalWidth);
  let low = 0;
  let high = Math.ceil(naturalWidth) + 1;
  while (high - low > 1) {
    const middle = Math.floor((low + high) / 2);
    if (heightAt(middle) <= target) high = middle;
    else low = middle;
  }
  return high;
}
