import type { Ref } from "react";

// The program's tray icon: five bars, in a disc while recording, in a ring while transcribing.
export type TrayState = "idle" | "recording" | "transcribing";

const bars = [
  [5, 9, 11],
  [8, 6.5, 13.5],
  [11, 5, 15],
  [14, 6.5, 13.5],
  [17, 9, 11],
] as const;

export function TrayGlyph({ state = "idle", size = 16 }: { state?: TrayState; size?: number }) {
  const inverse = state === "recording";
  return (
    <svg className="try-glyph" data-tray={state} width={size} height={size} viewBox="0 0 22 20" aria-hidden="true">
      {state === "recording" && <circle cx="11" cy="10" r="9.5" fill="currentColor" />}
      {state === "transcribing" && <circle cx="11" cy="10" r="9" fill="none" stroke="currentColor" strokeWidth="1.4" />}
      {bars.map(([x, top, bottom]) => (
        <line
          key={x}
          x1={x}
          x2={x}
          y1={top}
          y2={bottom}
          stroke={inverse ? "var(--color-surface)" : "currentColor"}
          strokeWidth="1.8"
          strokeLinecap="round"
        />
      ))}
    </svg>
  );
}

// The drawn taskbar along the bottom of the practice screen, with the program's tray icon.
export function TryTaskbar({ tray, caught, trayRef }: { tray: TrayState; caught: boolean; trayRef: Ref<HTMLSpanElement> }) {
  return (
    <div className="try-taskbar" aria-hidden="true">
      <span className="try-taskbar__apps">
        <span className="try-taskbar__start">
          <i />
          <i />
          <i />
          <i />
        </span>
        <span className="try-taskbar__app" />
        <span className="try-taskbar__app try-taskbar__app--open" />
        <span className="try-taskbar__app" />
      </span>
      <span className="try-taskbar__tray">
        <span ref={trayRef} className={caught ? "try-taskbar__icon try-taskbar__icon--caught" : "try-taskbar__icon"}>
          <TrayGlyph state={tray} />
        </span>
        <span className="try-taskbar__clock">9:41</span>
      </span>
    </div>
  );
}
