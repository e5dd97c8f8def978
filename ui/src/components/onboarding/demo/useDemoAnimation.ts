// Runs the demo's cycles, hold, tap, hold, …, and lets a shortcut change stop and restart them.
import { useCallback, useEffect, useRef, useState } from "react";
import { applyStep, demoCycles, firstPicture, nextMode, stillCycleMs, stillPicture } from "./cycle";
import type { DemoMode, DemoPicture, StepContext } from "./cycle";
import { prefersReducedMotion } from "./motion";
import type { DemoSample } from "./samples";

export type DemoAnimation = {
  picture: DemoPicture;
  still: boolean;
  // Stops the cycles and shows the current mode's first picture.
  pause: () => void;
  restart: (mode: DemoMode) => void;
};

export function useDemoAnimation(sampleFor: (mode: DemoMode) => DemoSample): DemoAnimation {
  const [picture, setPicture] = useState(() => firstPicture("hold"));
  const [still, setStill] = useState(prefersReducedMotion);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const modeRef = useRef<DemoMode>("hold");
  const sampleRef = useRef(sampleFor);
  useEffect(() => {
    sampleRef.current = sampleFor;
  });

  const clear = useCallback(() => {
    for (const timer of timers.current.splice(0)) clearTimeout(timer);
  }, []);

  const run = useCallback(
    (mode: DemoMode) => {
      clear();
      modeRef.current = mode;
      const reduced = prefersReducedMotion();
      setStill(reduced);
      const context: StepContext = { mode, still: reduced, sample: sampleRef.current(mode) };
      const cycle = demoCycles[mode];
      const later = (ms: number, action: () => void) => timers.current.push(setTimeout(action, ms));
      if (reduced) {
        setPicture((shown) => stillPicture(shown, context));
        later(stillCycleMs, () => run(nextMode(mode)));
        return;
      }
      for (const [at, step] of cycle.steps) {
        const apply = () => setPicture((shown) => applyStep(shown, step, context));
        if (at === 0) apply();
        else later(at, apply);
      }
      later(cycle.length, () => run(nextMode(mode)));
    },
    [clear],
  );

  const pause = useCallback(() => {
    clear();
    const mode = modeRef.current;
    setPicture((shown) => applyStep(shown, "reset", { mode, still: true, sample: sampleRef.current(mode) }));
  }, [clear]);

  useEffect(() => {
    run("hold");
    return clear;
  }, [run, clear]);

  return { picture, still, pause, restart: run };
}
