// A ring filled to a fraction of the way round (0 to 1).
const radius = 9;
const circumference = 2 * Math.PI * radius;

export function ProgressRing({ fraction, size = 22 }: { fraction: number; size?: number }) {
  const filled = Math.min(1, Math.max(0, fraction)) * circumference;
  return (
    <svg className="noru-ring" width={size} height={size} viewBox="0 0 22 22" aria-hidden>
      <circle className="noru-ring__track" cx="11" cy="11" r={radius} fill="none" strokeWidth="2.5" />
      <circle
        className="noru-ring__fill"
        cx="11"
        cy="11"
        r={radius}
        fill="none"
        strokeWidth="2.5"
        strokeLinecap="round"
        strokeDasharray={`${filled} ${circumference}`}
        transform="rotate(-90 11 11)"
      />
    </svg>
  );
}
