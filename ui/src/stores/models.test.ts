import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelInfo } from "../bindings";
import { modelInfo } from "../testing/models";

type Page = typeof import("./models") & {
  bridge: typeof import("../testing/bridge");
  notices: typeof import("./notices");
  i18n: typeof import("../i18n").default;
};
let page: Page;

beforeEach(async () => {
  vi.resetModules();
  page = {
    ...(await import("./models")),
    bridge: await import("../testing/bridge"),
    notices: await import("./notices"),
    i18n: (await import("../i18n")).default,
  };
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const store = () => page.useModelStore.getState();

const model = (id: string, extra: Partial<ModelInfo> = {}) => modelInfo(id, { size_mb: 10, ...extra });

async function initialize(models: ModelInfo[] = [model("tiny"), model("base")]) {
  page.bridge.answerAll({ get_available_models: models, get_current_model: "tiny" });
  await store().initialize();
}

test("initialize loads once and listens to each model event once", async () => {
  page.bridge.answerAll({ get_available_models: [model("tiny")], get_current_model: "tiny" });
  await Promise.all([store().initialize(), store().initialize()]);
  expect(store()).toMatchObject({ currentModel: "tiny", loading: false, initialized: true });
  expect(page.bridge.callsOf("get_available_models")).toHaveLength(1);
  expect(page.bridge.listenerCount("model-download-progress")).toBe(1);
  expect(page.bridge.listenerCount("models-updated")).toBe(1);
});

describe("downloads", () => {
  test("a failed download drops its marks and raises a kept notice; a new try clears it", async () => {
    await initialize();
    let finish!: (value: null) => void;
    page.bridge.answer("download_model", () => new Promise((resolve) => (finish = resolve)));
    const started = store().downloadModel("tiny");
    expect(store().isModelDownloading("tiny")).toBe(true);
    expect(store().getDownloadProgress("tiny")).toEqual({ model_id: "tiny", downloaded: 0, total: 0, percentage: 0 });

    page.bridge.fire("model-verification-started", "tiny");
    page.bridge.fire("model-download-failed", { model_id: "tiny", error: "checksum mismatch" });
    finish(null);
    await expect(started).resolves.toBe(true);
    expect(store()).toMatchObject({ error: "checksum mismatch", downloadProgress: {} });
    expect(store().isModelDownloading("tiny") || store().isModelVerifying("tiny")).toBe(false);
    const [raised] = page.notices.useNoticesStore.getState().local;
    expect(raised).toMatchObject({
      id: "model-download:tiny",
      title: page.i18n.t("errors.modelDownloadFailed"),
      detail: "checksum mismatch",
      kept: true,
    });

    page.bridge.answer("download_model", () => new Promise(() => {}));
    void store().downloadModel("tiny");
    expect(page.notices.useNoticesStore.getState().local).toEqual([]);
  });

  test.each([
    ["refused", () => page.bridge.refuse("download_model", "disk full")],
    ["failing in the page", () => page.bridge.answer("download_model", () => Promise.reject(new Error("lost")))],
  ])("a download %s takes its marks back", async (_, script) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await initialize();
    script();
    await expect(store().downloadModel("base")).resolves.toBe(false);
    expect(store().isModelDownloading("base")).toBe(false);
    expect(store().getDownloadProgress("base")).toBeUndefined();
    expect(store().error).toBeNull();
  });

  test("progress is stored, completion forgets it and reloads the list", async () => {
    await initialize();
    const progress = { model_id: "base", downloaded: 5, total: 10, percentage: 50 };
    page.bridge.fire("model-download-progress", progress);
    expect(store().getDownloadProgress("base")).toEqual(progress);
    page.bridge.fire("model-download-complete", "base");
    await flush();
    expect(store().getDownloadProgress("base")).toBeUndefined();
    expect(page.bridge.callsOf("get_available_models")).toHaveLength(2);
  });

  test("a reload keeps downloads that are under way and drops the rest", async () => {
    await initialize([model("tiny"), model("base"), model("large", { is_downloading: true })]);
    page.bridge.answer("download_model", () => new Promise(() => {}));
    void store().downloadModel("base");
    page.bridge.answer("get_available_models", [model("tiny", { is_downloading: true }), model("base"), model("large")]);
    await store().loadModels();
    // "base" has a progress record; "large" is no longer downloading and has none.
    expect([...store().downloadingModels].sort()).toEqual(["base", "tiny"]);
  });
});

test.each([
  ["selectModel", "set_active_model", "Failed to switch to model: busy"],
  ["cancelDownload", "cancel_download", "Failed to cancel download: busy"],
  ["deleteModel", "delete_model", "Failed to delete model: busy"],
] as const)("%s reports a refusal in the error text", async (operation, command, text) => {
  await initialize();
  page.bridge.refuse(command, "busy");
  await expect(store()[operation]("base")).resolves.toBe(false);
  expect(store().error).toBe(text);

  page.bridge.answer(command, null);
  await expect(store()[operation]("base")).resolves.toBe(true);
  expect(store().error).toBeNull();
});

test("a refused model list sets the error and ends loading", async () => {
  page.bridge.answer("get_current_model", "");
  page.bridge.refuse("get_available_models", "catalog unreadable");
  await store().initialize();
  expect(store()).toMatchObject({ loading: false, models: [], error: "Failed to load models: catalog unreadable" });
});
