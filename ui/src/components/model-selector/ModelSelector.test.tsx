import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { freshPage, modelInfo } from "../models/testModels";

const english = modelInfo("english", { is_downloaded: true, supported_languages: ["en"] });
const multi = modelInfo("multi", { is_downloaded: true, supported_languages: ["fr", "de", "en"] });

async function open(
  answers: Record<string, unknown> = {},
  options: Parameters<typeof freshPage>[1] = {},
) {
  const page = await freshPage(
    { get_transcription_model_status: "english", is_recording: false, set_active_model: null, ...answers },
    { models: [english, multi], currentModel: "english", ...options },
  );
  const { ModelSelector } = await import("./ModelSelector");
  render(<ModelSelector />);
  return page;
}

const statusText = () => document.querySelector("[data-model-status-text]")?.textContent;
const dot = () => document.querySelector("[data-status]")?.getAttribute("data-status");
const progressText = () => document.querySelector(".model-progress__text")?.textContent;
const bars = () =>
  [...document.querySelectorAll('[role="progressbar"]')].map((bar) => bar.getAttribute("aria-valuenow"));

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("status", () => {
  test.each<[string, Record<string, unknown>, string, string, string]>([
    ["no model", {}, "", "none", "No Model - Download Required"],
    ["the current model loaded", {}, "english", "ready", "English"],
    ["another model loaded", { get_transcription_model_status: "multi" }, "english", "unloaded", "English"],
    ["a model outside the list", { get_transcription_model_status: "gone" }, "gone", "ready", "Model Ready"],
    ["a status query that throws", { get_transcription_model_status: () => { throw new Error("x"); } }, "english", "error", "Failed to check model status"],
  ])("%s", async (_name, answers, currentModel, status, text) => {
    await open(answers, { currentModel });
    await waitFor(() => expect(dot()).toBe(status));
    expect(statusText()).toBe(text);
  });

  test("follows the core's model events", async () => {
    const { bridge } = await open();
    await waitFor(() => expect(dot()).toBe("ready"));
    const steps: [Record<string, unknown>, string, string][] = [
      [{ event_type: "loading_started" }, "loading", "Loading English..."],
      [{ event_type: "loading_failed", error: null }, "error", "Failed to load model"],
      [{ event_type: "loading_failed", error: "bad file" }, "error", "bad file"],
      [{ event_type: "something_else" }, "error", "bad file"],
      [{ event_type: "unloaded" }, "unloaded", "English"],
      [{ event_type: "loading_completed" }, "ready", "English"],
    ];
    for (const [payload, status, text] of steps) {
      act(() => bridge.fire("model-state-changed", payload));
      expect([dot(), statusText()]).toEqual([status, text]);
    }
  });

  test("labels a model by the spoken languages it serves, in the setting's order", async () => {
    await open({ get_transcription_model_status: "multi" }, { currentModel: "multi", spokenLanguages: ["en", "de", "ja"] });
    await waitFor(() => expect(statusText()).toBe("English and German"));
  });
});

describe("automatic switch after a download", () => {
  test.each<[string, string, boolean, boolean, boolean]>([
    ["nothing running", "multi", false, false, true],
    ["a recording running", "multi", true, false, false],
    ["History jobs active", "multi", false, true, false],
    ["the language detector", "language-detector", false, false, false],
  ])("%s", async (_name, modelId, recording, jobs, switches) => {
    const { bridge, useTranscriptionJobsStore, useModelStore } = await open({ is_recording: recording });
    await waitFor(() => expect(dot()).toBe("ready"));
    if (jobs) useTranscriptionJobsStore.setState({ jobs: { 7: { state: "queued" } as never } });
    vi.useFakeTimers();
    act(() => bridge.fire("model-download-complete", modelId));
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(bridge.callsOf("is_recording")).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf("set_active_model")).toEqual(switches ? [{ modelId }] : []);
    expect(useModelStore.getState().currentModel).toBe(switches ? modelId : "english");
  });
});

describe("the list", () => {
  test("switches by hand and marks the active row", async () => {
    const { bridge } = await open({}, { spokenLanguages: ["fr"] });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { expanded: false }));
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["EnglishActive", "French"]);
    await user.click(options[1]);
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "multi" }]);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  test("a refused switch shows its failure", async () => {
    const { bridge } = await open({ set_active_model: () => Promise.reject("no") });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { expanded: false }));
    screen.getAllByRole("option")[1].focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(statusText()).toBe("Failed to switch model"));
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "multi" }]);
  });

  test("is locked while History jobs are active", async () => {
    const { bridge, useTranscriptionJobsStore } = await open();
    useTranscriptionJobsStore.setState({ jobs: { 3: { state: "running" } as never } });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { expanded: false }));
    expect(screen.getByRole("listbox").textContent).toContain(
      "You can switch models once History finishes transcribing.",
    );
    const row = screen.getAllByRole("option")[1];
    expect(row.getAttribute("tabindex")).toBe("-1");
    await user.click(row);
    expect(bridge.callsOf("set_active_model")).toEqual([]);
  });

  test("without downloaded models says so", async () => {
    await open({}, { models: [modelInfo("remote")] as ModelInfo[] });
    await userEvent.setup().click(screen.getByRole("button", { expanded: false }));
    expect(screen.getByRole("listbox").textContent).toBe("No models available");
  });
});

describe("downloads beside the selector", () => {
  test("the language detector's progress and speed", async () => {
    const { bridge } = await open();
    act(() =>
      bridge.fire("model-download-progress", {
        model_id: "language-detector",
        downloaded: 1,
        total: 3,
        percentage: 37.4,
        bytes_per_sec: 2 * 1_048_576,
      }),
    );
    expect([dot(), statusText(), progressText(), bars()]).toEqual(["downloading", "Downloading 37%", "2.0MB/s", ["37.4"]]);
  });

  test("two downloads at once", async () => {
    const { bridge } = await open();
    act(() => {
      bridge.fire("model-download-progress", { model_id: "a", downloaded: 1, total: 4, percentage: 25 });
      bridge.fire("model-download-progress", { model_id: "b", downloaded: 0, total: 4, percentage: 0 });
    });
    expect([statusText(), progressText(), bars()]).toEqual(["Downloading 2 models...", "2 downloading...", ["25", "0"]]);
    expect(document.querySelectorAll('[role="progressbar"]')[0].getAttribute("title")).toBe("25%");
  });

  test("a single download without a speed yet", async () => {
    const { bridge } = await open();
    act(() => bridge.fire("model-download-progress", { model_id: "a", downloaded: 0, total: 0, percentage: 120 }));
    expect([statusText(), progressText(), bars()]).toEqual(["Downloading 100%", "Downloading...", ["100"]]);
  });
});
