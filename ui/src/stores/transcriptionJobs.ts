// Stand-in until the transcription-jobs store lands: only the members the main window shell uses.
import { create } from "zustand";
import { events, type TranscriptionJobStatus } from "../bindings";

type JobsState = {
  jobs: Record<number, TranscriptionJobStatus>;
  initialized: boolean;
  initialize(): Promise<void>;
};

export const useTranscriptionJobsStore = create<JobsState>()((set, get) => ({
  jobs: {},
  initialized: false,
  async initialize() {
    if (get().initialized) return;
    set({ initialized: true });
    await events.transcriptionJob.listen(({ payload }) => {
      const jobs = { ...get().jobs };
      const { state } = payload.status;
      if (state === "queued" || state === "running") jobs[payload.entry_id] = payload.status;
      else delete jobs[payload.entry_id];
      set({ jobs });
    });
  },
}));

export const useHasActiveJobs = () =>
  useTranscriptionJobsStore((s) => Object.keys(s.jobs).length > 0);
