import { expect, test } from "vitest";
import { setInView } from "../../../testing/browserApis";
import { appendNewest, type LogLine } from "./liveLogs";
import { LogView } from "./logView";

test("after every draw the view holds exactly the lines given, across chunks and drops", () => {
  const root = document.createElement("div");
  const view = new LogView(root, null);
  const made = () => [...root.querySelectorAll(".live-logs__message")].map((m) => m.textContent);
  let next = 0;
  let shown: LogLine[] = [];
  // Bursts that drop part of a chunk, whole chunks, everything shown, and more than the limit.
  for (const [added, skipped] of [[30, 0], [45, 0], [120, 7], [1, 0], [260, 0], [1300, 40], [3, 2]]) {
    next += skipped; // lines the arrival buffer dropped leave gaps in the running numbers
    const burst = Array.from({ length: added }, () => ({ id: next, level: 3, time: "", message: `m${next++}` }));
    shown = appendNewest(shown, burst, 200);
    view.draw(shown);
    // Made so far: some of the lines, in order, the newest among them. Brought into view, every
    // chunk shows its lines.
    const messages = shown.map((line) => line.message);
    expect(messages.filter((message) => made().includes(message))).toEqual(made());
    expect(made().at(-1)).toBe(messages.at(-1));
    root.querySelectorAll(".live-logs__chunk").forEach((chunk, i) => i % 2 === 0 && setInView(chunk, true));
    root.querySelectorAll(".live-logs__chunk").forEach((chunk) => setInView(chunk, true));
    expect(made()).toEqual(messages);
  }
  // The lines stand in a few chunks, not one child each; dropped chunks are gone.
  expect(root.children.length).toBeLessThanOrEqual(10);
  view.clear();
  expect(root.children.length).toBe(0);
});
