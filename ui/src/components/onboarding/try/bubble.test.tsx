import { render } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import "../../../i18n";
import type { KeyRecorder } from "../../shortcuts";
import { bubbleContent, narrowestWidth, type BubbleInput } from "./bubble";
import type { LessonSnapshot } from "./lessons";
import { TryBubble } from "./TryBubble";

// Words laid out greedily in lines 20 px high; a word wider than the line takes a line alone.
const words = [50, 30, 70, 40];
const space = 5;
function heightAt(width: number): number {
  let lines = 1;
  let used = 0;
  for (const word of words) {
    if (used === 0) used = word;
    else if (used + space + word <= width) used += space + word;
    else {
      lines += 1;
      used = word;
    }
  }
  return lines * 20;
}

test.each([
  // natural width (the text's own, capped by the bubble's largest width) → narrowest width
  [205, 205],
  [150, 115],
  [114.5, 85],
])("content laid out at %f px is drawn at %i px", (natural, narrowest) => {
  expect(narrowestWidth(natural, heightAt)).toBe(narrowest);
  expect(heightAt(narrowest)).toBe(heightAt(natural));
  expect(heightAt(narrowest - 1)).toBeGreaterThan(heightAt(natural));
});

const idle: LessonSnapshot = {
  take: null,
  phase: "idle",
  waiting: false,
  keysDown: false,
  result: { kind: "none" },
  fives: 0,
  slowWait: null,
};
const input = (fields: Partial<BubbleInput> & { lesson?: Partial<LessonSnapshot> }): BubbleInput => ({
  stage: "try",
  how: null,
  capturing: false,
  todo: "hold",
  ...fields,
  lessons: { ...idle, ...fields.lesson },
});

test.each([
  ["an automatic finale over a capture", input({ stage: "windup", how: "auto", capturing: true }), "giveFive"],
  ["a finale started by hand keeps the lesson text", input({ stage: "five", how: "skip" }), "hold"],
  ["a capture over a running dictation", input({ capturing: true, lesson: { phase: "listening", take: "tap" } }), "capture"],
  ["a dictation in progress over an old result", input({ lesson: { phase: "listening", take: "hold", result: { kind: "silent" } } }), "letGo"],
  ["a result over the next lesson", input({ todo: "tap", lesson: { result: { kind: "noWords" } } }), "noWords"],
  ["both lessons passed", input({ todo: null }), "highFive"],
])("%s", (_name, given, id) => {
  expect(bubbleContent(given).id).toBe(id);
});

// The bubble's own content box, measured at whatever width it is given.
let rectSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  rectSpy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (!this.classList.contains("try-bubble__inner")) return new DOMRect();
    const set = parseFloat(this.style.width);
    const width = Number.isNaN(set) ? 150 : set;
    return new DOMRect(0, 0, width, heightAt(width));
  });
});
afterEach(() => rectSpy.mockRestore());

test("the drawn bubble takes the narrowest width of the same height", () => {
  const recorder: KeyRecorder = { capturing: false, partial: "", start: async () => true, cancel: () => {} };
  render(
    <TryBubble
      content={bubbleContent(input({ lesson: { result: { kind: "nothingTyped" } } }))}
      binding="ctrl+space"
      keysDown={false}
      phase="idle"
      dimmed={false}
      recorder={recorder}
      todo="hold"
      result={{ kind: "nothingTyped" }}
      highFiveEnabled
      onHighFive={() => {}}
      onMicrophoneChosen={() => {}}
    />,
  );
  const bubble = document.querySelector<HTMLElement>("[data-try-bubble]")!;
  expect([bubble.style.width, bubble.style.height]).toEqual(["115px", "40px"]);
});
