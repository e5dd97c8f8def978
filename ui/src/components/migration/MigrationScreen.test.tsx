import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelInfo, RetiredModel } from "../../bindings";
import { freshPage, fromRepository, modelInfo } from "../models/testModels";
import { downloadEstimate } from "./migrationPairs";
import type { Pair } from "./migrationPairs";

const MB = 1_048_576;
const old = (id: string): RetiredModel => ({ id, name: `Old ${id}`, size_mb: 100, replacement_repo: `repo/${id}` });
const replacing = (id: string, extra: Partial<ModelInfo> = {}) =>
  modelInfo(`new-${id}`, { name: `New ${id}`, source: fromRepository(`repo/${id}`), ...extra });

// The screen for the retired model "a" in use, once its list is drawn.
async function open(retired: RetiredModel[], models: ModelInfo[], answers: Record<string, unknown> = {}) {
  const page = await freshPage({ get_retired_models: retired, delete_retired_model: null, ...answers }, { models });
  const { MigrationScreen } = await import("./MigrationScreen");
  const onComplete = vi.fn();
  const onChooseAnother = vi.fn();
  const view = render(<MigrationScreen migrationModelId="a" onComplete={onComplete} onChooseAnother={onChooseAnother} />);
  if (!("get_retired_models" in answers)) {
    await waitFor(() => expect(document.querySelector("[data-migration]")).not.toBeNull());
  }
  return { ...page, view, onComplete, onChooseAnother };
}

const row = (id: string) => document.querySelector(`[data-migration-row="${id}"]`) as HTMLElement;
const buttons = () => screen.queryAllByRole("button").map((button) => button.textContent);
const deleted = (bridge: { callsOf: (cmd: string) => Record<string, unknown>[] }) =>
  bridge.callsOf("delete_retired_model").map((args) => args.modelId);

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("choosing", () => {
  test("a single pair has no checkbox and offers its download", async () => {
    await open([old("a")], [replacing("a")]);
    expect(screen.queryAllByRole("checkbox")).toEqual([]);
    expect(document.querySelector(".migration-row__circle")).toBeNull();
    expect(row("a").textContent).toContain("New a");
    expect(row("a").textContent).toContain("640 MB");
    expect(buttons()).toEqual(["Choose a different model", "Download models (640 MB)"]);
  });

  test("with several pairs only the one in use is ticked, and a click, Space or Enter toggles", async () => {
    await open([old("b"), old("a")], [replacing("a"), replacing("b")]);
    const boxes = () => screen.getAllByRole("checkbox").map((box) => box.getAttribute("aria-checked"));
    // The one in use comes first.
    expect(screen.getAllByRole("checkbox")[0]).toBe(row("a"));
    expect(boxes()).toEqual(["true", "false"]);
    fireEvent.click(row("b"));
    expect(boxes()).toEqual(["true", "true"]);
    expect(buttons()).toContain("Download models (1.3 GB)");
    fireEvent.keyDown(row("b"), { key: " " });
    fireEvent.keyDown(row("a"), { key: "Enter" });
    expect(boxes()).toEqual(["false", "false"]);
    // Nothing chosen: the primary hands over and the link is gone.
    expect(buttons()).toEqual(["Choose a different model"]);
  });

  test("the model in use without a replacement leaves nothing chosen", async () => {
    const { onChooseAnother, bridge } = await open([old("a"), old("b")], [replacing("b")]);
    expect(row("a")).toBeNull();
    expect(screen.queryAllByRole("checkbox")).toEqual([]);
    expect(buttons()).toEqual(["Choose a different model"]);
    fireEvent.click(screen.getByRole("button", { name: "Choose a different model" }));
    expect(onChooseAnother).toHaveBeenCalledTimes(1);
    expect(deleted(bridge)).toEqual([]);
  });

  test("a list that cannot be loaded hands over to another model", async () => {
    const { onChooseAnother, view } = await open([], [], { get_retired_models: () => Promise.reject("gone") });
    await waitFor(() => expect(onChooseAnother).toHaveBeenCalledTimes(1));
    expect(view.container.innerHTML).toBe("");
  });
});

describe("migrating", () => {
  test("installed replacements continue at once; unticked models go at the end, unpaired ones stay", async () => {
    const { bridge, onComplete } = await open(
      [old("a"), old("b"), old("c")],
      [replacing("a", { is_downloaded: true }), replacing("b", { is_downloaded: true })],
      { set_active_model: null },
    );
    expect(row("a").textContent).toContain("Model Ready");
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    const order = bridge.calls.map((call) => call.cmd).filter((cmd) => cmd === "set_active_model" || cmd === "delete_retired_model");
    expect(order).toEqual(["set_active_model", "delete_retired_model", "delete_retired_model"]);
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "new-a" }]);
    expect(deleted(bridge)).toEqual(["a", "b"]);
    expect(bridge.callsOf("download_model")).toEqual([]);
  });

  test("a download shows its progress, time and speed, then switches and deletes", async () => {
    let finish: (value: null) => void = () => {};
    const { bridge, onComplete } = await open([old("a")], [replacing("a")], {
      download_model: () => new Promise((resolve) => (finish = resolve)),
      set_active_model: null,
    });
    fireEvent.click(screen.getByRole("button", { name: "Download models (640 MB)" }));
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "new-a" }]);
    await waitFor(() => expect(row("a").textContent).toContain("0%"));
    expect(buttons()).toEqual([]);
    act(() =>
      bridge.fire("model-download-progress", {
        model_id: "new-a",
        downloaded: 300 * MB,
        total: 640 * MB,
        percentage: 46.8,
        bytes_per_sec: 4 * MB,
      }),
    );
    expect(row("a").textContent).toContain("47%");
    const hint = document.querySelector("[data-onboarding]")!.textContent;
    expect(hint).toContain("2 min left");
    expect(hint).toContain("4.0 MB/s");

    bridge.answer("get_available_models", [replacing("a", { is_downloaded: true })]);
    await act(async () => {
      finish(null);
      bridge.fire("model-download-complete", "new-a");
    });
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "new-a" }]);
    expect(deleted(bridge)).toEqual(["a"]);
  });

  test.each([
    ["download", { download_model: () => Promise.reject("disk full") }, [replacing("a")], ""],
    [
      "selection",
      { set_active_model: () => Promise.reject("engine busy") },
      [replacing("a", { is_downloaded: true })],
      "Failed to select model",
    ],
  ])("when the primary pair's %s fails, the user may retry or choose another model", async (_name, answers, models, notice) => {
    const { bridge, onComplete, onChooseAnother, useNoticesStore } = await open([old("a")], models, answers);
    fireEvent.click(screen.getByRole("button", { name: /^(Continue|Download models)/ }));
    await waitFor(() => expect(row("a").textContent).toContain("Download failed"));
    expect(buttons()).toEqual(["Try again", "Choose a different model"]);
    expect(useNoticesStore.getState().local.map((entry) => entry.title)).toEqual(notice ? [notice] : []);
    expect(deleted(bridge)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Choose a different model" }));
    expect(onChooseAnother).toHaveBeenCalledTimes(1);

    bridge.answerAll({ download_model: null, set_active_model: null });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    bridge.answer("get_available_models", [replacing("a", { is_downloaded: true })]);
    await act(async () => bridge.fire("model-download-complete", "new-a"));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(deleted(bridge)).toEqual(["a"]);
  });
});

describe("the time left", () => {
  const pair = (id: string): Pair => ({ retired: old(id), replacement: replacing(id, { size_mb: 100 }) });
  const progress = (id: string, record: Record<string, number>) => ({
    [`new-${id}`]: { model_id: `new-${id}`, downloaded: 0, total: 0, percentage: 0, ...record },
  });
  const store = (downloadProgress: Record<string, unknown>) =>
    ({ models: [], downloadingModels: new Set(), verifyingModels: new Set(), downloadProgress }) as never;

  test.each([
    ["known totals", { ...progress("a", { downloaded: 10 * MB, total: 30 * MB, bytes_per_sec: MB }) }, 20, MB],
    // Without a total the replacement's size stands in: 100 MB at 25 %.
    ["the size without a total", { ...progress("a", { percentage: 25, bytes_per_sec: 5 * MB }) }, 15, 5 * MB],
    [
      "one download without a speed",
      {
        ...progress("a", { downloaded: 10 * MB, total: 30 * MB, bytes_per_sec: MB }),
        ...progress("b", { downloaded: MB, total: 2 * MB }),
      },
      undefined,
      MB,
    ],
  ])("%s", (_name, records, seconds, speed) => {
    const running = Object.keys(records).map((id) => ({
      pair: pair(id.slice(4)),
      percent: (records as Record<string, { percentage: number }>)[id].percentage,
    }));
    expect(downloadEstimate(running, store(records))).toEqual({ bytesPerSec: speed, seconds });
  });
});
