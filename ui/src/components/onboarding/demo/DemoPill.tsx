import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../../ui/classNames";
import type { DemoPillState } from "./cycle";
import { barCount, idleBar, pillBarHeights, stillBars } from "./pillBars";

// The recording pill inside the demo's screen. While it records with motion allowed, the bars
// are set on every display frame straight on the elements, without a render per frame.
export function DemoPill({ state, still }: { state: DemoPillState; still: boolean }) {
  const { t } = useTranslation();
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  const recording = state === "rec";

  useEffect(() => {
    const setHeights = (heights: readonly number[]) =>
      bars.current.forEach((bar, i) => {
        if (bar) bar.style.height = `${heights[i] ?? idleBar}px`;
      });
    if (!recording) {
      setHeights(Array<number>(barCount).fill(idleBar));
      return;
    }
    if (still || typeof requestAnimationFrame !== "function") {
      setHeights(stillBars);
      return;
    }
    let began: number | null = null;
    let frame = requestAnimationFrame(function draw(now) {
      began ??= now;
      setHeights(pillBarHeights((now - began) / 1000));
      frame = requestAnimationFrame(draw);
    });
    return () => cancelAnimationFrame(frame);
  }, [recording, still]);

  return (
    <div className={classNames("demo-pill", `demo-pill--${state}`)} data-pill={state} aria-hidden="true">
      {state === "work" ? (
        <>
          <span className="demo-pill__spinner" />
          <span className="demo-pill__label">{t("overlay.transcribing")}</span>
        </>
      ) : (
        <>
          <span className="demo-pill__dot" />
          <span className="demo-pill__bars">
            {Array.from({ length: barCount }, (_, i) => (
              <span key={i} ref={(bar) => void (bars.current[i] = bar)} className="demo-pill__bar" />
            ))}
          </span>
          <svg className="demo-pill__close" viewBox="0 0 10 10" width="10" height="10">
            <path d="M2 2l6 6M8 2l-6 6" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
        </>
      )}
    </div>
  );
}
