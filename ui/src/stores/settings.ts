// Stand-in until the settings store lands: only the members the main window shell uses.
import { create } from "zustand";
import { commands, type AppSettings, type AudioDevice } from "../bindings";
import { listen } from "../ipc";

const defaultDevice: AudioDevice = { index: "default", name: "Default", is_default: true };

type SettingsState = {
  settings: AppSettings | null;
  isLoading: boolean;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  updateSetting<K extends keyof AppSettings>(key: K, value: AppSettings[K]): Promise<void>;
};

let started = false;

async function devices(
  load: () => ReturnType<typeof commands.getAvailableMicrophones>,
  failure: string,
): Promise<AudioDevice[]> {
  try {
    const result = await load();
    if (result.status !== "ok") return [defaultDevice];
    return [
      defaultDevice,
      ...result.data.filter((d) => d.name !== "Default" && d.name !== "default"),
    ];
  } catch (error) {
    console.error(failure, error);
    return [defaultDevice];
  }
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: null,
  isLoading: true,
  audioDevices: [],
  outputDevices: [],
  async initialize() {
    if (started) return;
    started = true;
    await get().refreshSettings();
    await listen("settings-changed", () => void get().refreshSettings());
  },
  async refreshSettings() {
    try {
      const result = await commands.getAppSettings();
      if (result.status === "ok") set({ settings: result.data });
      else console.error("Failed to load settings:", result.error);
    } catch (error) {
      console.error("Failed to load settings:", error);
    }
    set({ isLoading: false });
  },
  async refreshAudioDevices() {
    set({
      audioDevices: await devices(
        commands.getAvailableMicrophones,
        "Failed to load audio devices:",
      ),
    });
  },
  async refreshOutputDevices() {
    set({
      outputDevices: await devices(
        commands.getAvailableOutputDevices,
        "Failed to load output devices:",
      ),
    });
  },
  async updateSetting(key, value) {
    const old = get().settings?.[key];
    const patch = (v: unknown) => {
      const settings = get().settings;
      if (settings) set({ settings: { ...settings, [key]: v } });
    };
    patch(value);
    try {
      if (key === "debug_mode") {
        const result = await commands.changeDebugModeSetting(value as boolean);
        if (result.status !== "ok") throw result.error;
      }
    } catch (error) {
      console.error(`Failed to update setting ${String(key)}:`, error);
      patch(old);
    }
  },
}));

export function useSettings() {
  const state = useSettingsStore();
  if (state.isLoading) void state.initialize();
  return state;
}
