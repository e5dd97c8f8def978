// Background re-transcriptions of history entries that are queued or running.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { events } from "../bindings";
import type { TranscriptionJobStatus } from "../bindings";
import { isTranscriptionJob, warnMalformed } from "./guards";

export type ActiveJobStatus = Extract<TranscriptionJobStatus, { state: "queued" | "running" }>;

export type TranscriptionJobsState = {
  jobs: Record<number, ActiveJobStatus>;
  initialized: boolean;
  initialize: () => Promise<void>;
};

let initializing = false;

export const useTranscriptionJobsStore = create<TranscriptionJobsState>()(
  immer((set) => ({
    jobs: {},
    initialized: false,

    initialize: async () => {
      if (initializing) return;
      initializing = true;
      try {
        await events.transcriptionJob.listen(({ payload }) => {
          if (!isTranscriptionJob(payload)) {
            warnMalformed('"transcription-job" payload', payload);
            return;
          }
          const { entry_id: id, status } = payload;
          if (status.state === "failed") console.error(`Transcription of entry ${id} failed:`, status);
          set((state) => {
            if (status.state === "queued" || status.state === "running") state.jobs[id] = status;
            else delete state.jobs[id];
          });
        });
      } catch (error) {
        console.error("Failed to listen to transcription jobs:", error);
      }
      set((state) => {
        state.initialized = true;
      });
    },
  })),
);

const anyJobs = (state: TranscriptionJobsState) => Object.keys(state.jobs).length > 0;

// Model switching is locked while any job is queued or running.
export const useHasActiveJobs = (): boolean => useTranscriptionJobsStore(anyJobs);

export function hasActiveJobs(): boolean {
  return anyJobs(useTranscriptionJobsStore.getState());
}
