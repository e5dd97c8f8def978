import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { defaultRecommendedModel } from "../../lib/catalog";
import { freshPage, fromRepository, modelInfo } from "../models/testModels";

const recommended = defaultRecommendedModel(["en"])!;
const english = (extra: Partial<ModelInfo> = {}) =>
  modelInfo("english", { source: fromRepository(recommended.repository), ...extra });

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

test("follows the spoken languages, and completes only after its selection succeeds", async () => {
  localStorage.setItem(
    "noru.onboarding",
    JSON.stringify({ step: "try", languages: ["fr"], modelId: "old", extraModelId: "x", downloadId: "old" }),
  );
  let finish: (value: null) => void = () => {};
  const { bridge } = await freshPage(
    {
      download_model: () => new Promise((resolve) => (finish = resolve)),
      set_active_model: () => Promise.reject("engine busy"),
    },
    { models: [english()], spokenLanguages: ["en"] },
  );
  const { useOnboardingStore } = await import("../../stores/onboarding");
  useOnboardingStore.getState().reset();
  const { ModelRepickScreen } = await import("./ModelRepickScreen");
  const onComplete = vi.fn();
  const onBack = vi.fn();
  render(<ModelRepickScreen onBack={onBack} onComplete={onComplete} />);

  // The step starts the recommended download for the spoken languages by itself.
  await waitFor(() => expect(bridge.callsOf("download_model")).toEqual([{ modelId: "english" }]));
  const record = useOnboardingStore.getState();
  expect([record.languages, record.modelId, record.extraModelId, record.downloadId]).toEqual([
    ["en"],
    null,
    null,
    recommended.id,
  ]);
  fireEvent.click(screen.getByRole("button", { name: "Back" }));
  expect(onBack).toHaveBeenCalledTimes(1);

  bridge.answer("get_available_models", [english({ is_downloaded: true })]);
  await act(async () => {
    finish(null);
    bridge.fire("model-download-complete", "english");
  });
  await waitFor(() => expect(bridge.callsOf("set_active_model")).toHaveLength(1));
  await act(async () => {});
  expect(onComplete).not.toHaveBeenCalled();
  expect(localStorage.getItem("noru.onboarding")).not.toBeNull();

  // Choosing again re-arms the selection.
  bridge.answer("set_active_model", null);
  fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
  await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
  expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "english" }, { modelId: "english" }]);
  expect(localStorage.getItem("noru.onboarding")).toBeNull();
});
