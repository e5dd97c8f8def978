import { beforeEach, describe, expect, test, vi } from "vitest";
import type { Notice } from "../bindings";

type Page = typeof import("./notices") & { bridge: typeof import("../testing/bridge") };
let page: Page;

// Each test is a fresh page: the stores initialise once per page.
beforeEach(async () => {
  vi.resetModules();
  page = { ...(await import("./notices")), bridge: await import("../testing/bridge") };
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const notice = (source: Notice["source"], code: Notice["code"] = "TranscriptionFailed"): Notice => ({
  code,
  level: "error",
  source,
  detail: null,
});

describe("initialize", () => {
  test("a change that arrives before the active notices' answer wins", async () => {
    let answer!: (notices: Notice[]) => void;
    page.bridge.answer("get_active_notices", () => new Promise((resolve) => (answer = resolve)));
    const started = page.useNoticesStore.getState().initialize();
    await flush();
    page.bridge.fire("notices-changed", { notices: [notice("model")], raised: null });
    answer([notice("dictation")]);
    await started;
    expect(page.useNoticesStore.getState().notices).toEqual([notice("model")]);
  });

  test("without a change the answer is taken, and a second call listens no more", async () => {
    page.bridge.answer("get_active_notices", [notice("file")]);
    const store = page.useNoticesStore.getState();
    await Promise.all([store.initialize(), store.initialize()]);
    expect(page.useNoticesStore.getState()).toMatchObject({ notices: [notice("file")], initialized: true });
    expect(page.bridge.listenerCount("notices-changed")).toBe(1);
  });
});

describe("toasts and the panel", () => {
  beforeEach(async () => {
    page.bridge.answer("get_active_notices", []);
    await page.useNoticesStore.getState().initialize();
  });

  test("a raised notice becomes a toast once, and none while the panel is open", () => {
    const raised = notice("dictation");
    page.bridge.fire("notices-changed", { notices: [raised], raised });
    page.bridge.fire("notices-changed", { notices: [raised], raised });
    expect(page.useNoticesStore.getState().toasts).toEqual(["dictation"]);

    page.useNoticesStore.getState().openPanel();
    const second = notice("file");
    page.bridge.fire("notices-changed", { notices: [second, raised], raised: second });
    expect(page.useNoticesStore.getState()).toMatchObject({ toasts: [], panelOpen: true });
  });

  test("the panel closes and toasts go when their notices are gone", () => {
    const raised = notice("model");
    page.bridge.fire("notices-changed", { notices: [raised], raised });
    page.useNoticesStore.getState().notify({ title: "Local" });
    page.useNoticesStore.getState().openPanel();
    page.useNoticesStore.getState().clearLocal("Local|");
    expect(page.useNoticesStore.getState().panelOpen).toBe(true);
    page.bridge.fire("notices-changed", { notices: [], raised: null });
    expect(page.useNoticesStore.getState()).toMatchObject({ panelOpen: false, toasts: [] });
  });

  test("the same title and detail make one entry; only a keyed entry survives hide", () => {
    const { notify } = page;
    notify({ title: "Disk full", detail: "C:" });
    notify({ title: "Disk full", detail: "C:", level: "warning" });
    notify({ title: "Download failed", key: "model-download:tiny" });
    const state = page.useNoticesStore.getState();
    expect(state.local.map((n) => [n.id, n.level, n.kept])).toEqual([
      ["model-download:tiny", "error", true],
      ["Disk full|C:", "warning", false],
    ]);
    expect(state.toasts).toEqual(["Disk full|C:", "model-download:tiny"]);
    state.hide();
    expect(page.useNoticesStore.getState().local.map((n) => n.id)).toEqual(["model-download:tiny"]);
    expect(page.useNoticesStore.getState().toasts).toEqual([]);
  });

  test("dismiss sends the notice's source and code only, and waits for the change", async () => {
    page.bridge.answer("dismiss_notice", null);
    const shown = notice("dictation", "PasteFailed");
    page.bridge.fire("notices-changed", { notices: [shown], raised: null });
    await page.useNoticesStore.getState().dismiss(shown);
    expect(page.bridge.callsOf("dismiss_notice")).toEqual([{ source: "dictation", code: "PasteFailed" }]);
    expect(page.useNoticesStore.getState().notices).toEqual([shown]);
  });
});
