import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { activeSection, openMainView, settledSettings, sidebarRows } from "./testPage";

const failed = { code: "TranscriptionFailed", level: "error", source: "dictation", detail: "boom" };
const silent = { code: "MicrophoneSilent", level: "warning", source: "model", detail: null };

const footer = (container: HTMLElement) => container.querySelector("footer")!;
const noticeList = (container: HTMLElement) => container.querySelector(".notice-list");

afterEach(() => {
  vi.useRealTimers();
});

describe("sidebar", () => {
  const always = ["general", "history", "models", "advanced", "about"];
  it.each([
    ["both off", {}, always],
    [
      "post-processing on",
      { post_process_enabled: true },
      [...always.slice(0, 4), "postprocessing", "about"],
    ],
    ["debug on", { debug_mode: true }, [...always.slice(0, 4), "debug", "about"]],
  ])("%s", async (_name, extra, want) => {
    const { view } = await openMainView({ get_app_settings: { ...settledSettings, ...extra } });
    expect(sidebarRows(view.container)).toEqual(want);
    expect(activeSection(view.container)).toBe("general");
  });

  it("keeps the Debug section shown after its row goes", async () => {
    const { view } = await openMainView({
      get_app_settings: { ...settledSettings, debug_mode: true },
    });
    fireEvent.click(screen.getByRole("button", { name: "Debug" }));
    fireEvent.keyDown(document, { ctrlKey: true, shiftKey: true, key: "d" });
    await waitFor(() => expect(sidebarRows(view.container)).not.toContain("debug"));
    expect(
      view.container.querySelector(".main-view__column .debug-settings"),
    ).not.toBeNull();
  });
});

describe("footer", () => {
  it.each([
    ["a version", "4.1.1", "v4.1.1"],
    ["a failed version query", new Error("no app info"), null],
  ])("with %s", async (_name, version, want) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { view } = await openMainView({}, { version });
    const text = () => footer(view.container).textContent ?? "";
    if (want) {
      await waitFor(() => expect(text()).toContain(`•${want}`));
    } else {
      await waitFor(() =>
        expect(error).toHaveBeenCalledWith("Failed to get app version:", expect.any(Error)),
      );
      expect(text()).not.toMatch(/•|v\d/);
    }
  });

  it.each([
    ["queued only", [{ entry_id: 1, status: { state: "queued" } }], "Waiting to transcribe"],
    [
      "running at 0",
      [{ entry_id: 2, status: { state: "running", percent: 0 } }],
      "Transcribing...",
    ],
    [
      "running with a percent",
      [
        { entry_id: 1, status: { state: "queued" } },
        { entry_id: 2, status: { state: "running", percent: 41.6 } },
      ],
      "Transcribing, 42%",
    ],
  ])("job status: %s", async (_name, jobs, want) => {
    const { bridge, view } = await openMainView();
    act(() => jobs.forEach((job) => bridge.fire("transcription-job", job)));
    fireEvent.click(await screen.findByRole("button", { name: want }));
    expect(activeSection(view.container)).toBe("history");
    act(() =>
      jobs.forEach((job) =>
        bridge.fire("transcription-job", { ...job, status: { state: "finished" } }),
      ),
    );
    expect(screen.queryByRole("button", { name: want })).toBeNull();
  });
});

describe("notices", () => {
  it("hides a toast after 8 seconds unless the pointer rests on it", async () => {
    const { bridge, view } = await openMainView();
    vi.useFakeTimers();
    act(() => bridge.fire("notices-changed", { notices: [failed], raised: failed }));
    expect(noticeList(view.container)?.textContent).toContain("Transcription Failed");
    expect(screen.getByRole("status").textContent).toContain("boom");
    act(() => void vi.advanceTimersByTime(7_999));
    expect(noticeList(view.container)).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(noticeList(view.container)).toBeNull();
    // Still counted in the footer.
    expect(footer(view.container).textContent).toContain("1 error");

    act(() => bridge.fire("notices-changed", { notices: [silent, failed], raised: silent }));
    fireEvent.mouseEnter(noticeList(view.container)!);
    act(() => void vi.advanceTimersByTime(20_000));
    expect(noticeList(view.container)).not.toBeNull();
    fireEvent.mouseLeave(noticeList(view.container)!);
    act(() => void vi.advanceTimersByTime(8_000));
    expect(noticeList(view.container)).toBeNull();
    expect(footer(view.container).textContent).toContain("1 error, 1 warning");
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes the open panel on %s", async (_name, close) => {
    const { bridge, view } = await openMainView();
    act(() => bridge.fire("notices-changed", { notices: [failed, silent], raised: null }));
    const summary = await screen.findByRole("button", { name: /1 error, 1 warning/ });
    fireEvent.click(summary);
    expect(summary.getAttribute("aria-expanded")).toBe("true");
    expect(view.container.querySelectorAll(".notice-item")).toHaveLength(2);
    // Nothing is a toast, so the live region stays silent while the panel lists them.
    expect(screen.getByRole("status").textContent).toBe("");
    fireEvent.mouseDown(noticeList(view.container)!);
    expect(noticeList(view.container)).not.toBeNull();
    close();
    await waitFor(() => expect(noticeList(view.container)).toBeNull());
    expect(summary.getAttribute("aria-expanded")).toBe("false");
  });

  it("sends a closed core notice to the core", async () => {
    const { bridge } = await openMainView();
    act(() => bridge.fire("notices-changed", { notices: [failed], raised: failed }));
    fireEvent.click(await screen.findByRole("button", { name: "Close" }));
    await waitFor(() =>
      expect(bridge.callsOf("dismiss_notice")).toEqual([
        { source: "dictation", code: "TranscriptionFailed" },
      ]),
    );
  });
});

describe("dropping files", () => {
  const overlay = (container: HTMLElement) => container.querySelector("[data-drop-overlay]");

  it("opens History and transcribes the files one after another, in the dropped order", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const pending: ((value: unknown) => void)[] = [];
    const { bridge, view } = await openMainView({
      transcribe_file: ({ path }: Record<string, unknown>) =>
        path === "/drops/b.txt"
          ? Promise.reject("no audio")
          : new Promise((resolve) => pending.push(() => resolve({ id: 1 }))),
    });
    act(() => bridge.drag("enter", ["/drops/a.wav", "/drops/b.txt", "/drops/c.mp3"]));
    expect(overlay(view.container)?.textContent).toContain("Drop to transcribe");
    act(() => bridge.drag("over", ["/drops/a.wav"]));
    expect(overlay(view.container)).not.toBeNull();
    act(() => bridge.drag("drop", ["/drops/a.wav", "/drops/b.txt", "/drops/c.mp3"]));
    expect(overlay(view.container)).toBeNull();
    expect(activeSection(view.container)).toBe("history");

    const sent = () => bridge.callsOf("transcribe_file").map((args) => args.path);
    await waitFor(() => expect(sent()).toEqual(["/drops/a.wav"]));
    await act(async () => pending.shift()!(null));
    await waitFor(() => expect(sent()).toEqual(["/drops/a.wav", "/drops/b.txt", "/drops/c.mp3"]));
    await act(async () => pending.shift()!(null));
    await waitFor(() =>
      expect(noticeList(view.container)?.textContent).toContain("Couldn't read audio from b.txt."),
    );
    expect(footer(view.container).textContent).toContain("1 error");
  });

  it("ignores a drag that carries no file", async () => {
    const { bridge, view } = await openMainView();
    act(() => bridge.drag("enter", []));
    expect(overlay(view.container)).toBeNull();
    act(() => bridge.drag("enter", ["/drops/a.wav"]));
    act(() => bridge.drag("leave"));
    expect(overlay(view.container)).toBeNull();
    act(() => bridge.drag("drop", []));
    await act(async () => {});
    expect(bridge.callsOf("transcribe_file")).toEqual([]);
    expect(activeSection(view.container)).toBe("general");
  });
});

it("mirrors the main view for a right-to-left language", async () => {
  const { view } = await openMainView();
  const { default: i18n } = await import("../../i18n");
  const mainView = () => view.container.querySelector(".main-view")!;
  expect(mainView().getAttribute("dir")).toBe("ltr");
  await act(async () => void (await i18n.changeLanguage("he")));
  expect(mainView().getAttribute("dir")).toBe("rtl");
  expect(document.documentElement.dir).toBe("rtl");
  await act(async () => void (await i18n.changeLanguage("en")));
  expect(mainView().getAttribute("dir")).toBe("ltr");
});
