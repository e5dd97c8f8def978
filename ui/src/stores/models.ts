// Stand-in until the model store lands: only the member the main window shell uses.
import { create } from "zustand";

type ModelState = { initialized: boolean; initialize(): Promise<void> };

export const useModelStore = create<ModelState>()((set, get) => ({
  initialized: false,
  async initialize() {
    if (get().initialized) return;
    set({ initialized: true });
  },
}));
