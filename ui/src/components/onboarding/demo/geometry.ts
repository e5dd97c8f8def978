// Where things sit on the demo's 412 by 245 px screen. The app windows' fields are placed from
// these boxes, so the pointer can aim at them without measuring.
import type { DemoMode, DemoPointer } from "./cycle";

export const screenSize = { width: 412, height: 245 };

export type Box = { left: number; top: number; width: number; height: number };

export const fieldBoxes: Record<DemoMode, Box> = {
  hold: { left: 68, top: 124, width: 276, height: 28 },
  tap: { left: 68, top: 72, width: 276, height: 80 },
};

export function pointerPosition(pointer: DemoPointer, mode: DemoMode): { x: number; y: number } {
  if (pointer === "rest") return { x: 0.8 * screenSize.width, y: 0.86 * screenSize.height };
  const field = fieldBoxes[mode];
  return { x: field.left + Math.min(0.3 * field.width, 58), y: field.top + field.height / 2 };
}
