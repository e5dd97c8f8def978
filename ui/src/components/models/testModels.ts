// Fresh stores and a fresh scripted bridge for each test of the model screens, with the model
// store started against what the test scripted.
import { vi } from "vitest";
import type { ModelInfo } from "../../bindings";

export const modelInfo = (id: string, extra: Partial<ModelInfo> = {}): ModelInfo => ({
  id,
  name: id,
  description: "",
  filename: `${id}.gguf`,
  source: "Local",
  size_mb: 640,
  is_downloaded: false,
  is_downloading: false,
  partial_size: 0,
  accuracy_score: 0.5,
  speed_score: 0.5,
  supports_translation: false,
  is_recommended: false,
  supported_languages: ["en"],
  supports_language_selection: false,
  is_custom: false,
  supports_streaming: false,
  supports_language_detection: false,
  ...extra,
});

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
