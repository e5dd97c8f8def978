import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import "../../../i18n";
import { setInView } from "../../../testing/browserApis";
import { fire, listenerCount } from "../../../testing/bridge";
import { LiveLogs } from "./LiveLogs";

const view = () => document.querySelector("[data-live-logs]") as HTMLElement;
// The lines the view shows, each chunk scrolled into view first (a chunk's lines are made
// once it comes near).
const shown = () => {
  act(() => document.querySelectorAll(".live-logs__chunk").forEach((chunk) => setInView(chunk, true)));
  return [...document.querySelectorAll("[data-log-line] .live-logs__message")].map((m) => m.textContent);
};
const madeLines = () => document.querySelectorAll("[data-log-line]").length;
const log = (message: string, level = 3) => fire("log://log", { level, message });
const flush = (ms = 250) => act(() => void vi.advanceTimersByTime(ms));
const button = (name: string) => screen.getByRole("button", { name });
const status = () => document.querySelector("[data-live-logs-status]")?.textContent;

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 9, 5, 7));
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
});

test("a burst of more than 1,000 lines shows the newest 1,000 at the next draw", () => {
  render(<LiveLogs />);
  for (let i = 0; i < 1200; i += 1) log(`line ${i}`);
  expect(shown()).toEqual([]);
  flush();
  // Only the newest lines are made until the older ones are scrolled to.
  expect(madeLines()).toBeLessThanOrEqual(100);
  expect(status()).toBe("Live · 1000 lines");
  const lines = shown();
  expect(lines).toHaveLength(1000);
  expect([lines[0], lines[999]]).toEqual(["line 200", "line 1199"]);
  // Lines drawn before are pushed out by newer ones too.
  for (let i = 0; i < 10; i += 1) log(`more ${i}`);
  flush();
  expect(shown()[0]).toBe("line 210");
  expect(shown()).toHaveLength(1000);
});

test("lines collected while paused appear on resume, the newest 1,000 of them", () => {
  render(<LiveLogs />);
  log("before");
  flush();
  fireEvent.click(button("Pause"));
  expect(status()).toBe("Paused · 1 lines");
  for (let i = 0; i < 1500; i += 1) log(`paused ${i}`);
  flush(2000);
  expect(shown()).toEqual(["before"]);
  fireEvent.click(button("Resume"));
  flush();
  const lines = shown();
  expect(lines).toHaveLength(1000);
  expect([lines[0], lines[999]]).toEqual(["paused 500", "paused 1499"]);
  expect(status()).toBe("Live · 1000 lines");
});

test("follows the end until scrolled up, again within 24 px of the end, and after Clear", () => {
  render(<LiveLogs />);
  const element = view();
  let contentHeight = 1000;
  Object.defineProperty(element, "scrollHeight", { get: () => contentHeight });
  Object.defineProperty(element, "clientHeight", { get: () => 200 });
  const scrollTo = (top: number) => {
    element.scrollTop = top;
    fireEvent.scroll(element);
  };
  const grow = () => {
    contentHeight += 100;
    log("next");
    flush();
  };

  grow();
  expect(element.scrollTop).toBe(1100);
  scrollTo(500);
  grow();
  expect(element.scrollTop).toBe(500);
  scrollTo(1200 - 200 - 30);
  grow();
  expect(element.scrollTop).toBe(970);
  scrollTo(1300 - 200 - 23);
  grow();
  expect(element.scrollTop).toBe(1400);

  scrollTo(0);
  fireEvent.click(button("Clear"));
  expect(shown()).toEqual([]);
  grow();
  expect(element.scrollTop).toBe(1500);
});

describe("copy", () => {
  test("writes time, tag and message per line, LOG for a level outside 1 to 5", async () => {
    render(<LiveLogs />);
    [1, 2, 3, 4, 5, 0, 9].forEach((level) => log(`m${level}`, level));
    flush();
    fireEvent.click(button("Copy"));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith(
      [
        "09:05:07 TRACE m1",
        "09:05:07 DEBUG m2",
        "09:05:07 INFO m3",
        "09:05:07 WARN m4",
        "09:05:07 ERROR m5",
        "09:05:07 LOG m0",
        "09:05:07 LOG m9",
      ].join("\n"),
    );
    expect(button("Copied")).toBeTruthy();
    flush(1500);
    expect(button("Copy")).toBeTruthy();
  });

  test("is off with no lines; a refused write is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<LiveLogs />);
    expect((button("Copy") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Clear") as HTMLButtonElement).disabled).toBe(true);
    log("x");
    flush();
    writeText.mockRejectedValue(new Error("denied"));
    fireEvent.click(button("Copy"));
    await act(async () => {});
    expect(error).toHaveBeenCalledWith("Failed to copy logs:", expect.any(Error));
    expect(button("Copy")).toBeTruthy();
  });
});

test("leaving the row stops listening and drawing, also before the listener was confirmed", async () => {
  const { unmount } = render(<LiveLogs />);
  expect(listenerCount("log://log")).toBe(1);
  unmount();
  await act(async () => {});
  expect(listenerCount("log://log")).toBe(0);
  expect(vi.getTimerCount()).toBe(0);
});
