import { afterEach, expect, test, vi } from "vitest";
import { demoTransition } from "./transition";

const root = document.documentElement;

function box(name: string, left: number, top: number, width: number, height: number): HTMLElement {
  const element = document.createElement("div");
  element.dataset.sflowBox = name;
  element.getBoundingClientRect = () => ({ left, top, width, height }) as DOMRect;
  return element;
}

afterEach(() => {
  delete (document as { startViewTransition?: unknown }).startViewTransition;
  document.body.replaceChildren();
});

test("without view transitions the step simply changes", () => {
  const update = vi.fn();
  demoTransition("in", update);
  expect(update).toHaveBeenCalledTimes(1);
  expect(root.hasAttribute("data-sflow")).toBe(false);
});

test("inside a view transition the picture's variables are set, a running one is skipped, and all is removed at the end", async () => {
  const transitions: { skipTransition: ReturnType<typeof vi.fn>; end: () => void }[] = [];
  (document as { startViewTransition?: unknown }).startViewTransition = (callback: () => void) => {
    callback();
    let end = () => {};
    const finished = new Promise<void>((resolve) => (end = resolve));
    const transition = { finished, skipTransition: vi.fn(), end };
    transitions.push(transition);
    return transition;
  };
  const laptop = box("laptop", 100, 50, 436, 267);
  laptop.append(box("demo", 112, 60, 412, 245));
  document.body.append(laptop);

  demoTransition("in", () => {
    laptop.remove();
    document.body.append(box("try", 40, 100, 640, 380));
  });
  expect(root.getAttribute("data-sflow")).toBe("in");
  const variable = (name: string) => root.style.getPropertyValue(name);
  // Demo screen centre (318, 182.5); try screen centre (360, 290).
  expect([variable("--sf-ox"), variable("--sf-oy"), variable("--sf-x"), variable("--sf-y")]).toEqual([
    "218px",
    "132.5px",
    "42px",
    "107.5px",
  ]);
  expect(Number(variable("--sf-s"))).toBeCloseTo(640 / 412);

  demoTransition("out", () => {});
  expect(transitions[0]!.skipTransition).toHaveBeenCalled();
  expect(root.getAttribute("data-sflow")).toBe("out");
  transitions[0]!.end();
  await Promise.resolve();
  expect(root.getAttribute("data-sflow")).toBe("out");
  transitions[1]!.end();
  await vi.waitFor(() => expect(root.hasAttribute("data-sflow")).toBe(false));
  expect(variable("--sf-s")).toBe("");
});
