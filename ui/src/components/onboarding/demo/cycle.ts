// The demo's two animation cycles: which picture each step draws and when it runs.
import type { DemoSample } from "./samples";

export type DemoMode = "hold" | "tap";
export type DemoStep = "reset" | "point" | "click" | "press" | "lift" | "release" | "land";
export type DemoPointer = "rest" | "field" | "gone";
export type DemoPillState = "hidden" | "rec" | "work";

export type DemoPicture = {
  mode: DemoMode;
  phrase: 0 | 1 | 2;
  pointer: DemoPointer;
  // Each increment draws one ripple.
  clicks: number;
  focused: boolean;
  keysDown: boolean;
  pill: DemoPillState;
  text: DemoSample | null;
  landed: boolean;
  // Restarts the landing highlight.
  lands: number;
};

export type DemoCycle = {
  steps: readonly (readonly [at: number, step: DemoStep])[];
  length: number;
  // The last instant drawn when reduced motion is preferred.
  stillAt: number;
};

export const demoCycles: Record<DemoMode, DemoCycle> = {
  hold: {
    steps: [
      [0, "reset"],
      [300, "point"],
      [1200, "click"],
      [2400, "press"],
      [4400, "release"],
      [5200, "land"],
    ],
    length: 7200,
    stillAt: 3400,
  },
  tap: {
    steps: [
      [0, "reset"],
      [300, "point"],
      [1200, "click"],
      [2400, "press"],
      [2580, "lift"],
      [5400, "press"],
      [5580, "release"],
      [6180, "land"],
    ],
    length: 8180,
    stillAt: 4000,
  },
};

export const stillCycleMs = 5000;

export const nextMode = (mode: DemoMode): DemoMode => (mode === "hold" ? "tap" : "hold");

export function firstPicture(mode: DemoMode): DemoPicture {
  return {
    mode,
    phrase: 0,
    pointer: "rest",
    clicks: 0,
    focused: false,
    keysDown: false,
    pill: "hidden",
    text: null,
    landed: false,
    lands: 0,
  };
}

export type StepContext = { mode: DemoMode; still: boolean; sample: DemoSample };

export function applyStep(picture: DemoPicture, step: DemoStep, { mode, still, sample }: StepContext): DemoPicture {
  switch (step) {
    case "reset":
      return {
        ...picture,
        mode,
        phrase: 0,
        text: null,
        landed: false,
        pill: "hidden",
        keysDown: false,
        pointer: "rest",
        focused: false,
      };
    case "point":
      return { ...picture, pointer: "field" };
    case "click":
      return { ...picture, pointer: "field", focused: true, clicks: still ? picture.clicks : picture.clicks + 1 };
    case "press":
      return {
        ...picture,
        keysDown: true,
        pointer: still ? "field" : "gone",
        pill: picture.pill === "hidden" ? "rec" : picture.pill,
        phrase: 1,
      };
    case "lift":
      return { ...picture, keysDown: false };
    case "release":
      return { ...picture, keysDown: false, pill: "work", phrase: 2 };
    case "land":
      return {
        ...picture,
        pill: "hidden",
        text: sample,
        landed: !still,
        lands: still ? picture.lands : picture.lands + 1,
      };
  }
}

// The picture a still cycle shows: every step up to the still point, at once.
export function stillPicture(picture: DemoPicture, context: StepContext): DemoPicture {
  const { steps, stillAt } = demoCycles[context.mode];
  return steps.filter(([at]) => at <= stillAt).reduce((shown, [, step]) => applyStep(shown, step, context), picture);
}
