import { beforeEach, expect, test, vi } from "vitest";

type Page = typeof import("./transcriptionJobs") & { bridge: typeof import("../testing/bridge") };
let page: Page;

beforeEach(async () => {
  vi.resetModules();
  page = { ...(await import("./transcriptionJobs")), bridge: await import("../testing/bridge") };
});

test("only queued and running jobs are kept; a failure is logged", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await Promise.all([
    page.useTranscriptionJobsStore.getState().initialize(),
    page.useTranscriptionJobsStore.getState().initialize(),
  ]);
  expect(page.bridge.listenerCount("transcription-job")).toBe(1);

  page.bridge.fire("transcription-job", { entry_id: 1, status: { state: "queued" } });
  page.bridge.fire("transcription-job", { entry_id: 2, status: { state: "running", percent: 40 } });
  expect(page.useTranscriptionJobsStore.getState().jobs).toEqual({
    1: { state: "queued" },
    2: { state: "running", percent: 40 },
  });
  expect(page.hasActiveJobs()).toBe(true);

  page.bridge.fire("transcription-job", { entry_id: 1, status: { state: "finished" } });
  page.bridge.fire("transcription-job", { entry_id: 2, status: { state: "failed", error: "engine gone" } });
  expect(page.useTranscriptionJobsStore.getState().jobs).toEqual({});
  expect(page.hasActiveJobs()).toBe(false);
  expect(error.mock.calls).toEqual([["Transcription of entry 2 failed:", { state: "failed", error: "engine gone" }]]);
});
