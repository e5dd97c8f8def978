// Heights in px of the demo pill's nine bars, `seconds` after its recording look began.
export const barCount = 9;
export const stillBars: readonly number[] = [5, 9, 14, 18, 12, 16, 10, 7, 4];
export const idleBar = 3;

export function pillBarHeights(seconds: number, random: () => number = Math.random): number[] {
  const d = seconds;
  const f = Math.max(0, 0.5 * Math.sin(9.1 * d) + 0.35 * Math.sin(3.7 * d + 1) + 0.35 * (random() - 0.3));
  const g = Math.min(1, 0.12 + 0.95 * f);
  return Array.from({ length: barCount }, (_, i) =>
    Math.max(3, 18 * g * (0.35 + 0.65 * Math.sin(((i + 0.5) / barCount) * Math.PI)) * (0.65 + 0.35 * random())),
  );
}
