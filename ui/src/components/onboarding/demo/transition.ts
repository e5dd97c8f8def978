// The passage between the demo and the practice step: inside a view transition the laptop's
// picture grows into the practice screen ("in") or shrinks back from it ("out"), while the rest
// cross-fades. Without view transitions, or with reduced motion, the step simply changes.
import { flushSync } from "react-dom";
import { prefersReducedMotion } from "./motion";

type Transition = { finished: Promise<unknown>; skipTransition: () => void };
type StartTransition = (update: () => void) => Transition;

const variables = ["--sf-ox", "--sf-oy", "--sf-x", "--sf-y", "--sf-s"] as const;

let running: Transition | null = null;

const boxOf = (name: string) => document.querySelector(`[data-sflow-box="${name}"]`)?.getBoundingClientRect();

// Whichever boxes are on the page now replace the ones measured before.
function measure(boxes: Partial<Record<"laptop" | "demo" | "try", DOMRect>>): void {
  for (const name of ["laptop", "demo", "try"] as const) {
    const box = boxOf(name);
    if (box) boxes[name] = box;
  }
}

function setVariables(root: HTMLElement, boxes: Partial<Record<"laptop" | "demo" | "try", DOMRect>>): void {
  const { laptop, demo, try: practice } = boxes;
  if (!laptop || !demo || !practice || demo.width === 0) return;
  const centre = (box: DOMRect) => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
  const from = centre(demo);
  const to = centre(practice);
  const values: Record<(typeof variables)[number], string> = {
    "--sf-ox": `${from.x - laptop.left}px`,
    "--sf-oy": `${from.y - laptop.top}px`,
    "--sf-x": `${to.x - from.x}px`,
    "--sf-y": `${to.y - from.y}px`,
    "--sf-s": String(practice.width / demo.width),
  };
  for (const name of variables) root.style.setProperty(name, values[name]);
}

export function demoTransition(direction: "in" | "out", update: () => void): void {
  const start = (document as Document & { startViewTransition?: StartTransition }).startViewTransition;
  if (typeof start !== "function" || prefersReducedMotion()) {
    update();
    return;
  }
  running?.skipTransition();
  const root = document.documentElement;
  const boxes: Partial<Record<"laptop" | "demo" | "try", DOMRect>> = {};
  measure(boxes);
  root.setAttribute("data-sflow", direction);
  const transition = start.call(document, () => {
    flushSync(update);
    measure(boxes);
    setVariables(root, boxes);
  });
  running = transition;
  const done = () => {
    if (running !== transition) return;
    running = null;
    root.removeAttribute("data-sflow");
    for (const name of variables) root.style.removeProperty(name);
  };
  transition.finished.then(done, done);
}
