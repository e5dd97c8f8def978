// The model list, the current model, and the downloads and verifications under way.
import { enableMapSet } from "immer";
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { commands } from "../bindings";
import type { ModelInfo } from "../bindings";
import i18n from "../i18n";
import { listen } from "../ipc";
import type { EventHandler } from "../ipc";
import { errorText, isNumber, isRecord, warnMalformed } from "./guards";
import { useNoticesStore } from "./notices";

enableMapSet();

export type DownloadProgress = {
  model_id: string;
  downloaded: number;
  total: number;
  percentage: number;
};

export type ModelState = {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: Set<string>;
  verifyingModels: Set<string>;
  downloadProgress: Record<string, DownloadProgress>;
  loading: boolean;
  error: string | null;
  initialized: boolean;
  isRescanning: boolean;
  initialize: () => Promise<void>;
  loadModels: () => Promise<void>;
  loadCurrentModel: () => Promise<void>;
  rescanLocalModels: () => Promise<void>;
  selectModel: (modelId: string) => Promise<boolean>;
  downloadModel: (modelId: string) => Promise<boolean>;
  cancelDownload: (modelId: string) => Promise<boolean>;
  deleteModel: (modelId: string) => Promise<boolean>;
  getModelInfo: (modelId: string) => ModelInfo | undefined;
  isModelDownloading: (modelId: string) => boolean;
  isModelVerifying: (modelId: string) => boolean;
  getDownloadProgress: (modelId: string) => DownloadProgress | undefined;
};

function downloadNoticeKey(modelId: string): string {
  return `model-download:${modelId}`;
}

function isModelInfo(value: unknown): value is ModelInfo {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.name === "string" &&
    typeof value.is_downloaded === "boolean" &&
    typeof value.is_downloading === "boolean"
  );
}

function isDownloadProgress(value: unknown): value is DownloadProgress {
  return (
    isRecord(value) &&
    typeof value.model_id === "string" &&
    isNumber(value.downloaded) &&
    isNumber(value.total) &&
    isNumber(value.percentage)
  );
}

function isDownloadFailure(value: unknown): value is { model_id: string; error: string } {
  return isRecord(value) && typeof value.model_id === "string" && typeof value.error === "string";
}

let initializing = false;

export const useModelStore = create<ModelState>()(
  immer((set, get) => {
    const forget = (modelId: string, { verifying }: { verifying: boolean }) =>
      set((state) => {
        state.downloadingModels.delete(modelId);
        if (verifying) state.verifyingModels.delete(modelId);
        delete state.downloadProgress[modelId];
      });

    const setError = (error: string | null) =>
      set((state) => {
        state.error = error;
      });

    const reloadAll = () => Promise.all([get().loadModels(), get().loadCurrentModel()]);

    // A handler of an event whose payload is a model id.
    const withModelId =
      (event: string, handler: (modelId: string) => void): EventHandler<unknown> =>
      ({ payload }) => {
        if (typeof payload !== "string") warnMalformed(`"${event}" payload`, payload);
        else handler(payload);
      };

    const reload = () => void reloadAll();

    const modelEvents: [string, EventHandler<unknown>][] = [
      [
        "model-download-progress",
        ({ payload }) => {
          if (!isDownloadProgress(payload)) {
            warnMalformed('"model-download-progress" payload', payload);
            return;
          }
          set((state) => {
            state.downloadProgress[payload.model_id] = payload;
          });
        },
      ],
      [
        "model-download-complete",
        withModelId("model-download-complete", (modelId) => {
          forget(modelId, { verifying: true });
          void get().loadModels();
        }),
      ],
      [
        "model-download-failed",
        ({ payload }) => {
          if (!isDownloadFailure(payload)) {
            warnMalformed('"model-download-failed" payload', payload);
            return;
          }
          forget(payload.model_id, { verifying: true });
          setError(payload.error);
          useNoticesStore.getState().notify({
            title: i18n.t("errors.modelDownloadFailed"),
            detail: payload.error,
            key: downloadNoticeKey(payload.model_id),
          });
        },
      ],
      [
        "model-verification-started",
        withModelId("model-verification-started", (modelId) =>
          set((state) => {
            state.verifyingModels.add(modelId);
          }),
        ),
      ],
      [
        "model-verification-completed",
        withModelId("model-verification-completed", (modelId) =>
          set((state) => {
            state.verifyingModels.delete(modelId);
          }),
        ),
      ],
      [
        "model-download-cancelled",
        withModelId("model-download-cancelled", (modelId) => forget(modelId, { verifying: true })),
      ],
      ["model-deleted", reload],
      ["model-state-changed", reload],
      ["models-updated", reload],
    ];

    return {
      models: [],
      currentModel: "",
      downloadingModels: new Set<string>(),
      verifyingModels: new Set<string>(),
      downloadProgress: {},
      loading: true,
      error: null,
      initialized: false,
      isRescanning: false,

      initialize: async () => {
        if (initializing || get().initialized) return;
        initializing = true;
        await reloadAll();
        // A registration that fails leaves the store without that one event.
        await Promise.all(
          modelEvents.map(([event, handler]) =>
            listen(event, handler).catch((error: unknown) =>
              console.error(`Failed to listen to ${event}:`, error),
            ),
          ),
        );
        set((state) => {
          state.initialized = true;
        });
      },

      loadModels: async () => {
        try {
          const result = await commands.getAvailableModels();
          if (result.status === "error") {
            setError(`Failed to load models: ${result.error}`);
          } else if (!Array.isArray(result.data) || !result.data.every(isModelInfo)) {
            warnMalformed("get_available_models answer", result.data);
          } else {
            const models = result.data;
            set((state) => {
              state.models = models;
              state.error = null;
              const downloading = new Set(models.filter((m) => m.is_downloading).map((m) => m.id));
              for (const id of state.downloadingModels) {
                if (!downloading.has(id) && !(id in state.downloadProgress)) {
                  state.downloadingModels.delete(id);
                }
              }
              for (const id of downloading) state.downloadingModels.add(id);
            });
          }
        } catch (error) {
          setError(`Failed to load models: ${errorText(error)}`);
        }
        set((state) => {
          state.loading = false;
        });
      },

      loadCurrentModel: async () => {
        try {
          const result = await commands.getCurrentModel();
          if (result.status === "error") {
            console.error("Failed to load current model:", result.error);
          } else if (typeof result.data !== "string") {
            warnMalformed("get_current_model answer", result.data);
          } else {
            const id = result.data;
            set((state) => {
              state.currentModel = id;
            });
          }
        } catch (error) {
          console.error("Failed to load current model:", error);
        }
      },

      // The list is not reloaded here: the core announces new models with "models-updated".
      rescanLocalModels: async () => {
        set((state) => {
          state.isRescanning = true;
        });
        try {
          const result = await commands.rescanLocalModels();
          if (result.status === "error") setError(`Failed to rescan models: ${result.error}`);
        } catch (error) {
          setError(`Failed to rescan models: ${errorText(error)}`);
        } finally {
          set((state) => {
            state.isRescanning = false;
          });
        }
      },

      selectModel: async (modelId) => {
        setError(null);
        try {
          const result = await commands.setActiveModel(modelId);
          if (result.status === "ok") {
            set((state) => {
              state.currentModel = modelId;
            });
            return true;
          }
          setError(`Failed to switch to model: ${result.error}`);
        } catch (error) {
          setError(`Failed to switch to model: ${errorText(error)}`);
        }
        return false;
      },

      // No error text here: a failed download is reported by "model-download-failed".
      downloadModel: async (modelId) => {
        setError(null);
        useNoticesStore.getState().clearLocal(downloadNoticeKey(modelId));
        set((state) => {
          state.downloadingModels.add(modelId);
          state.downloadProgress[modelId] = { model_id: modelId, downloaded: 0, total: 0, percentage: 0 };
        });
        let ok = false;
        try {
          ok = (await commands.downloadModel(modelId)).status === "ok";
        } catch (error) {
          console.error("Failed to download model:", error);
        }
        if (!ok) forget(modelId, { verifying: false });
        return ok;
      },

      cancelDownload: async (modelId) => {
        setError(null);
        try {
          const result = await commands.cancelDownload(modelId);
          if (result.status === "ok") {
            forget(modelId, { verifying: false });
            await get().loadModels();
            return true;
          }
          setError(`Failed to cancel download: ${result.error}`);
        } catch (error) {
          setError(`Failed to cancel download: ${errorText(error)}`);
        }
        return false;
      },

      deleteModel: async (modelId) => {
        setError(null);
        try {
          const result = await commands.deleteModel(modelId);
          if (result.status === "ok") {
            await reloadAll();
            return true;
          }
          setError(`Failed to delete model: ${result.error}`);
        } catch (error) {
          setError(`Failed to delete model: ${errorText(error)}`);
        }
        return false;
      },

      getModelInfo: (modelId) => get().models.find((model) => model.id === modelId),
      isModelDownloading: (modelId) => get().downloadingModels.has(modelId),
      isModelVerifying: (modelId) => get().verifyingModels.has(modelId),
      getDownloadProgress: (modelId) => get().downloadProgress[modelId],
    };
  }),
);
