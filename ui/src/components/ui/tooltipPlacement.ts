// Where a tooltip goes: pure geometry, so it can be checked without a layout engine.

export type TooltipSide = "above" | "below";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PlacedTooltip {
  side: TooltipSide;
  left: number;
  top: number;
  // The arrow's centre, measured from the tooltip's left edge.
  arrowLeft: number;
}

export const TOOLTIP_GAP = 8;
export const TOOLTIP_MARGIN = 8;
export const TOOLTIP_ARROW_INSET = 12;

function topFor(side: TooltipSide, anchor: Box, height: number): number {
  return side === "above"
    ? anchor.top - TOOLTIP_GAP - height
    : anchor.top + anchor.height + TOOLTIP_GAP;
}

function fits(top: number, height: number, viewportHeight: number): boolean {
  return top >= TOOLTIP_MARGIN && top + height <= viewportHeight - TOOLTIP_MARGIN;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), Math.max(low, high));
}

export function placeTooltip(
  anchor: Box,
  tip: { width: number; height: number },
  viewport: { width: number; height: number },
  preferred: TooltipSide,
): PlacedTooltip {
  const other: TooltipSide = preferred === "above" ? "below" : "above";
  let side = preferred;
  let top = topFor(preferred, anchor, tip.height);
  if (!fits(top, tip.height, viewport.height)) {
    const flipped = topFor(other, anchor, tip.height);
    // Flipping into a side that does not fit either would only move the clash.
    if (fits(flipped, tip.height, viewport.height)) {
      side = other;
      top = flipped;
    }
  }
  const centre = anchor.left + anchor.width / 2;
  const left = clamp(
    centre - tip.width / 2,
    TOOLTIP_MARGIN,
    viewport.width - TOOLTIP_MARGIN - tip.width,
  );
  const arrowLeft = clamp(
    centre - left,
    TOOLTIP_ARROW_INSET,
    tip.width - TOOLTIP_ARROW_INSET,
  );
  return { side, left, top, arrowLeft };
}
