import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { InfoTip } from "./InfoTip";
import { Tooltip } from "./Tooltip";
import { placeTooltip } from "./tooltipPlacement";

beforeEach(() => {
  vi.useFakeTimers();
  // Testing Library settles each user action on a zero timeout; it advances
  // fake timers only when it finds this global.
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
  // Whatever closed in an earlier test is long past.
  vi.setSystemTime(Date.now() + 60_000);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function renderTwo() {
  render(
    <div>
      <Tooltip text="First text">
        <button type="button">first</button>
      </Tooltip>
      <Tooltip title="Second title" text="Second text" placement="below">
        <button type="button">second</button>
      </Tooltip>
      <input aria-label="field" />
    </div>,
  );
  return userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
}

const tooltip = () => screen.queryByRole("tooltip");
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("Tooltip", () => {
  test("opens 380 ms after the pointer enters and closes when it leaves", async () => {
    const user = renderTwo();
    await user.hover(screen.getByText("first"));
    await wait(379);
    expect(tooltip()).toBeNull();
    await wait(1);
    expect(tooltip()?.textContent).toBe("First text");
    expect(screen.getByText("first").getAttribute("aria-describedby")).toBe(tooltip()?.id);
    await user.unhover(screen.getByText("first"));
    expect(tooltip()).toBeNull();
    expect(screen.getByText("first").hasAttribute("aria-describedby")).toBe(false);
  });

  test("a pointer that leaves before the delay opens nothing", async () => {
    const user = renderTwo();
    await user.hover(screen.getByText("first"));
    await wait(200);
    await user.unhover(screen.getByText("first"));
    await wait(1000);
    expect(tooltip()).toBeNull();
  });

  test.each([
    ["within the warm window", 599, true],
    ["after it", 600, false],
  ])("a second tooltip hovered %s opens at once: %s", async (_name, gap, atOnce) => {
    const user = renderTwo();
    await user.hover(screen.getByText("first"));
    await wait(380);
    await user.unhover(screen.getByText("first"));
    await wait(gap);
    await user.hover(screen.getByText("second"));
    expect(tooltip() !== null).toBe(atOnce);
    await wait(380);
    expect(tooltip()?.textContent).toBe("Second titleSecond text");
  });

  test("keyboard focus opens at once; blur closes", async () => {
    const user = renderTwo();
    await user.tab();
    expect(tooltip()?.textContent).toBe("First text");
    await user.tab();
    expect(tooltip()?.textContent).toBe("Second titleSecond text");
    await user.tab();
    expect(tooltip()).toBeNull();
  });

  test.each([
    ["a plain Escape closes", {}, false],
    ["an Escape of an input-method composition keeps it", { isComposing: true }, true],
    ["an Escape already handled keeps it", { handled: true }, true],
  ])("%s", async (_name, how, stays) => {
    const user = renderTwo();
    await user.tab();
    const event = new KeyboardEvent("keydown", {
      key: "Escape",
      bubbles: true,
      cancelable: true,
      isComposing: "isComposing" in how,
    });
    if ("handled" in how) event.preventDefault();
    act(() => {
      document.activeElement!.dispatchEvent(event);
    });
    expect(tooltip() !== null).toBe(stays);
  });

  test("a scroll anywhere closes it", async () => {
    const user = renderTwo();
    await user.tab();
    fireEvent.scroll(document.body);
    expect(tooltip()).toBeNull();
  });

  test("an info tip opens on a press, and a press elsewhere closes it", async () => {
    render(
      <div>
        <InfoTip text="Where the overlay appears" />
        <p>elsewhere</p>
      </div>,
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const button = screen.getByRole("button", { name: "More information" });
    await user.pointer({ keys: "[TouchA]", target: button });
    // A lifted finger also leaves the anchor.
    const leave = new MouseEvent("pointerout", { bubbles: true, relatedTarget: document.body });
    Object.defineProperty(leave, "pointerType", { value: "touch" });
    fireEvent(button, leave);
    expect(tooltip()?.textContent).toBe("Where the overlay appears");
    await user.pointer({ keys: "[TouchA]", target: screen.getByText("elsewhere") });
    expect(tooltip()).toBeNull();
  });

  test("a press on a plain anchor closes it", async () => {
    const user = renderTwo();
    await user.hover(screen.getByText("first"));
    await wait(380);
    await user.pointer({ keys: "[MouseLeft>]", target: screen.getByText("first") });
    expect(tooltip()).toBeNull();
  });
});

test("points at the wrapped element, not at its wrapper", async () => {
  const user = renderTwo();
  const first = screen.getByText("first");
  first.getBoundingClientRect = () => new DOMRect(100, 300, 40, 20);
  first.parentElement!.getBoundingClientRect = () => new DOMRect(0, 300, 1000, 20);
  await user.tab();
  // jsdom lays nothing out, so the tooltip measures 0 by 0.
  expect(tooltip()?.style.left).toBe("120px");
  expect(tooltip()?.style.top).toBe("292px");
});

describe("placeTooltip", () => {
  const viewport = { width: 800, height: 600 };
  const tip = { width: 200, height: 60 };
  test.each([
    // name, anchor, preferred, side, left, top, arrowLeft
    ["above, centred", { left: 390, top: 300, width: 20, height: 20 }, "above", "above", 300, 232, 100],
    ["below, centred", { left: 390, top: 300, width: 20, height: 20 }, "below", "below", 300, 328, 100],
    ["flips below near the top", { left: 390, top: 40, width: 20, height: 20 }, "above", "below", 300, 68, 100],
    ["flips above near the bottom", { left: 390, top: 560, width: 20, height: 20 }, "below", "above", 300, 492, 100],
    ["kept inside at the start edge, arrow at the anchor", { left: 0, top: 300, width: 20, height: 20 }, "above", "above", 8, 232, 12],
    ["kept inside at the end edge, arrow held 12 px from the end", { left: 790, top: 300, width: 10, height: 20 }, "above", "above", 592, 232, 188],
  ] as const)("%s", (_name, anchor, preferred, side, left, top, arrowLeft) => {
    expect(placeTooltip(anchor, tip, viewport, preferred)).toEqual({ side, left, top, arrowLeft });
  });

  test("stays on the asked side when neither side fits", () => {
    const tall = { width: 200, height: 400 };
    expect(placeTooltip({ left: 390, top: 300, width: 20, height: 20 }, tall, viewport, "above").side).toBe("above");
  });
});
