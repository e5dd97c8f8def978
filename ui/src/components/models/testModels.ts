// Fresh stores and a fresh scripted bridge for each test of the model screens, with the model
// store started against what the test scripted.
import { vi } from "vitest";
import type { ModelInfo } from "../../bindings";

export { modelInfo } from "../../testing/models";

export const fromRepository = (repo_id: string) => ({ HuggingFace: { repo_id, revision: "main" } });

export async function freshPage(
  answers: Record<string, unknown>,
  { models = [] as ModelInfo[], currentModel = "", spokenLanguages = ["en"] } = {},
) {
  vi.resetModules();
  const bridge = await import("../../testing/bridge");
  const { useModelStore } = await import("../../stores/models");
  const { useSettingsStore } = await import("../../stores/settings");
  const { useNoticesStore } = await import("../../stores/notices");
  const { useTranscriptionJobsStore } = await import("../../stores/transcriptionJobs");
  const catalog = await import("../../lib/catalog");
  await import("../../i18n");
  bridge.answerAll({ get_available_models: models, get_current_model: currentModel, ...answers });
  await useModelStore.getState().initialize();
  useSettingsStore.setState({
    settings: { spoken_languages: spokenLanguages },
    isLoading: false,
    isUpdating: {},
  });
  return { bridge, useModelStore, useNoticesStore, useTranscriptionJobsStore, catalog };
}
