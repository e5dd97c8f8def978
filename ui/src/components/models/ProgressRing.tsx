// A small ring filled to a percentage.
const RADIUS = 9;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function ProgressRing({ percent }: { percent: number }) {
  const filled = (Math.min(100, Math.max(0, percent)) / 100) * CIRCUMFERENCE;
  return (
    <svg className="models-ring" width="22" height="22" viewBox="0 0 22 22">
      <circle className="models-ring__track" cx="11" cy="11" r={RADIUS} fill="none" strokeWidth="2.5" />
      <circle
        className="models-ring__fill"
        cx="11"
        cy="11"
        r={RADIUS}
        fill="none"
        strokeWidth="2.5"
        strokeLinecap="round"
        strokeDasharray={`${filled} ${CIRCUMFERENCE}`}
        transform="rotate(-90 11 11)"
      />
    </svg>
  );
}
