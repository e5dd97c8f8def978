import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { defaultRecommendedModel } from "../../lib/catalog";
import { freshPage, fromRepository, modelInfo } from "./testModels";

// English alone is recommended this catalog model; the core knows it by its repository.
const englishRepository = defaultRecommendedModel(["en"])!.repository;
const english = (extra: Partial<ModelInfo> = {}) =>
  modelInfo("english", { source: fromRepository(englishRepository), ...extra });

async function open(
  answers: Record<string, unknown> = {},
  options: Parameters<typeof freshPage>[1] = {},
) {
  const page = await freshPage({ get_retired_models: [], ...answers }, options);
  const { ModelsSettings } = await import("./ModelsSettings");
  const onChangeLanguages = vi.fn();
  const view = render(<ModelsSettings onChangeLanguages={onChangeLanguages} />);
  return { ...page, view, onChangeLanguages, user: userEvent.setup() };
}

const card = () => document.querySelector("[data-language-model-card]") as HTMLElement;
const cardButton = () => card().querySelector("button") as HTMLButtonElement;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the language-model card", () => {
  test.each<[string, ModelInfo[], string, string, boolean]>([
    ["a repository unknown to the core", [modelInfo("other", { source: fromRepository("x/y") })], "", "Unavailable", true],
    ["a custom model of that repository", [english({ is_custom: true })], "", "Unavailable", true],
    ["not downloaded", [english()], "", "Download 640 MB", false],
    ["downloaded and active", [english({ is_downloaded: true })], "english", "In use", true],
    ["downloaded, another active", [english({ is_downloaded: true }), modelInfo("small")], "small", "Use", false],
  ])("%s", async (_name, models, currentModel, label, disabled) => {
    await open({}, { models, currentModel });
    await waitFor(() => expect(cardButton().textContent).toBe(label));
    expect(cardButton().disabled).toBe(disabled);
    expect(card().textContent).toContain(label === "Unavailable" ? "Unknown size" : "640 MB");
  });

  test.each<[string[], string]>([
    [["en"], "English language model"],
    [["en", "de", "fr", "es"], "Your language model"],
    // Nothing chosen yet: the system's languages stand in.
    [[], "German and English language model"],
  ])("titled for %j", async (spokenLanguages, title) => {
    window.__NORU_SYSTEM_LANGUAGES__ = { languages: ["de", "en"], chinese_script: null };
    try {
      await open({}, { models: [english()], spokenLanguages });
      expect(card().textContent).toContain(title);
    } finally {
      delete window.__NORU_SYSTEM_LANGUAGES__;
    }
  });

  test("Use makes the model the active one", async () => {
    const { user, bridge } = await open(
      { set_active_model: null },
      { models: [english({ is_downloaded: true }), modelInfo("small")], currentModel: "small" },
    );
    await user.click(await screen.findByRole("button", { name: "Use" }));
    expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "english" }]);
    await waitFor(() => expect(cardButton().textContent).toBe("In use"));
  });

  test.each([
    ["failed", "model-download-failed", { model_id: "english", error: "disk full" }],
    ["cancelled", "model-download-cancelled", "english"],
  ])("a %s download leaves the model downloadable", async (outcome, event, payload) => {
    const { user, bridge, useNoticesStore } = await open({ download_model: null }, { models: [english()] });
    await user.click(screen.getByRole("button", { name: "Download 640 MB" }));
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "english" }]);
    bridge.fire("model-download-progress", { model_id: "english", downloaded: 5, total: 10, percentage: 42.7 });
    await waitFor(() => expect(cardButton().textContent).toBe("Downloading 42%"));
    expect(cardButton().disabled).toBe(true);
    expect(card().textContent).toContain("Downloading 42%");

    bridge.fire(event, payload);
    await waitFor(() => expect(cardButton().textContent).toBe("Download 640 MB"));
    expect(cardButton().disabled).toBe(false);
    const titles = useNoticesStore.getState().local.map((notice) => `${notice.title}|${notice.detail}`);
    expect(titles).toEqual(outcome === "failed" ? ["Download failed|disk full"] : []);
  });
});

describe("the retired-models notice", () => {
  const retired = (id: string, size_mb: number) => ({ id, name: id, size_mb, replacement_repo: "r" });

  test("is absent when the only retired model is the current one", async () => {
    const { bridge } = await open({ get_retired_models: [retired("old", 100)] }, { currentModel: "old" });
    await waitFor(() => expect(bridge.callsOf("get_retired_models")).toHaveLength(1));
    expect(document.querySelector("[data-retired-notice]")).toBeNull();
  });

  test("deletes the others one by one and reports a failed deletion once", async () => {
    let listed = [retired("current", 1), retired("a", 1024), retired("b", 512), retired("c", 512)];
    const { user, bridge, useNoticesStore } = await open(
      {
        get_retired_models: () => listed,
        delete_retired_model: ({ modelId }: Record<string, unknown>) => {
          if (modelId === "b") return Promise.reject("in use by another program");
          listed = listed.filter((model) => model.id !== modelId);
          return null;
        },
      },
      { currentModel: "current" },
    );
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toContain("They're taking up 2.0 GB on your computer.");
    await user.click(screen.getByRole("button", { name: "Delete models" }));
    await waitFor(() => expect(bridge.callsOf("get_retired_models")).toHaveLength(2));
    expect(bridge.callsOf("delete_retired_model")).toEqual([{ modelId: "a" }, { modelId: "b" }, { modelId: "c" }]);
    await waitFor(() =>
      expect(useNoticesStore.getState().local.map((n) => n.title)).toEqual([
        "Some old models couldn't be deleted. Check the log for details.",
      ]),
    );
    expect(document.querySelector("[data-retired-notice]")?.textContent).toContain("512 MB");
  });
});

test("Change languages hands over to the caller", async () => {
  const { user, onChangeLanguages } = await open();
  await user.click(screen.getByRole("button", { name: "Change languages" }));
  expect(onChangeLanguages).toHaveBeenCalledOnce();
});
