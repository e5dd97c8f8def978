import { render } from "@testing-library/react";
import { expect, test } from "vitest";
import { DemoPill } from "./DemoPill";
import { pillBarHeights } from "./pillBars";

test.each<[string, number, number, number[]]>([
  // f = 0.35·sin(1) + 0.35·0.2, g = 0.12 + 0.95·f; the middle bar is 18·g·0.825.
  ["at the start", 0, 0.5, [3.2051, 6.9244]],
  ["at a peak, capped", 0.17, 0.99, [8.3025, 17.937]],
  ["in a trough, never under 3", 0.52, 0, [3, 3]],
])("%s", (_name, seconds, r, [first, middle]) => {
  const bars = pillBarHeights(seconds, () => r);
  expect(bars).toHaveLength(9);
  expect(bars[0]).toBeCloseTo(first!, 3);
  expect(bars[4]).toBeCloseTo(middle!, 3);
  expect(bars[8]).toBeCloseTo(bars[0]!, 6);
});

test.each<[string, "rec" | "hidden", boolean, string[]]>([
  ["recording, drawn still", "rec", true, ["5px", "9px", "14px", "18px", "12px", "16px", "10px", "7px", "4px"]],
  ["not recording", "hidden", false, Array<string>(9).fill("3px")],
])("the bars %s", (_name, state, still, heights) => {
  const { container } = render(<DemoPill state={state} still={still} />);
  expect([...container.querySelectorAll<HTMLElement>(".demo-pill__bar")].map((bar) => bar.style.height)).toEqual(heights);
});
