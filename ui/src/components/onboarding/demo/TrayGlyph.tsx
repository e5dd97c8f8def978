export type TrayState = "idle" | "recording" | "transcribing";

// The program's tray icon: five bars; in a disc while recording; in a ring while transcribing.
export function TrayGlyph({ state, size = 16 }: { state: TrayState; size?: number }) {
  const bars = [
    [4, 7, 9],
    [6, 5, 11],
    [8, 3.5, 12.5],
    [10, 5, 11],
    [12, 7, 9],
  ];
  const inDisc = state === "recording";
  return (
    <svg
      className="demo-tray-glyph"
      data-tray={state}
      viewBox="0 0 16 16"
      width={size}
      height={size}
      aria-hidden="true"
      fill="none"
    >
      {inDisc && <circle cx="8" cy="8" r="7.5" fill="currentColor" />}
      {state === "transcribing" && <circle cx="8" cy="8" r="7" stroke="currentColor" strokeWidth="1" />}
      {bars.map(([x, top, bottom]) => {
        const shrink = state === "idle" ? 0 : 1.2;
        return (
          <line
            key={x}
            x1={x}
            x2={x}
            y1={top! + shrink}
            y2={bottom! - shrink}
            stroke={inDisc ? "var(--color-surface)" : "currentColor"}
            strokeWidth="1.3"
            strokeLinecap="round"
          />
        );
      })}
    </svg>
  );
}
