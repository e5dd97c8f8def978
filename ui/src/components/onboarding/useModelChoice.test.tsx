import { act, renderHook } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { modelInfo } from "../../testing/models";

const fromRepository = (repo_id: string) => ({ HuggingFace: { repo_id, revision: "main" } });

test("choosing another model cancels the followed download, and its late failure marks nothing", async () => {
  vi.resetModules();
  const bridge = await import("../../testing/bridge");
  const { defaultRecommendedModel } = await import("../../lib/catalog");
  const { useModelStore } = await import("../../stores/models");
  const { useOnboardingStore } = await import("../../stores/onboarding");
  const { useModelChoice } = await import("./useModelChoice");
  const first = defaultRecommendedModel(["en"])!;
  const second = defaultRecommendedModel(["ru"])!;
  let failFirst: (error: string) => void = () => {};
  bridge.answerAll({
    get_available_models: [
      modelInfo("a", { source: fromRepository(first.repository) }),
      modelInfo("b", { source: fromRepository(second.repository) }),
    ],
    get_current_model: "",
    get_app_settings: {},
    cancel_download: null,
    download_model: ({ modelId }: Record<string, unknown>) =>
      modelId === "a" ? new Promise((_, reject) => (failFirst = reject)) : new Promise(() => {}),
  });
  await useModelStore.getState().initialize();
  const { result } = renderHook(() => useModelChoice());

  expect(result.current("no-such-model")).toBe(false);
  act(() => void result.current(first.id));
  expect(bridge.callsOf("download_model")).toEqual([{ modelId: "a" }]);
  act(() => void result.current(second.id));
  expect(bridge.callsOf("cancel_download")).toEqual([{ modelId: "a" }]);
  expect(bridge.callsOf("download_model")).toEqual([{ modelId: "a" }, { modelId: "b" }]);
  expect(useOnboardingStore.getState()).toMatchObject({ modelId: second.id, downloadId: second.id });

  await act(async () => failFirst("network down"));
  expect(useOnboardingStore.getState().downloadFailed).toBe(false);
});
