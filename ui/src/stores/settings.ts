// The settings snapshot and the operations that change it. A write shows the new value at once
// and puts the old one back when the core refuses it.
import { useCallback, useEffect } from "react";
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { useShallow } from "zustand/react/shallow";
import { commands } from "../bindings";
import type {
  AppSettings,
  AudioDevice,
  ChineseScript,
  CommandResult,
  CustomSounds,
  LanguageDetectionMode,
  LogLevel,
  PostProcessApiFormat,
  ShortcutActivation,
  TranscribeAcceleratorSetting,
  VadBackend,
} from "../bindings";
import { listen } from "../ipc";
import { errorText, isAudioDeviceList, isRecord, isStringArray, warnMalformed, warnMalformedWithheld } from "./guards";
import { useNoticesStore } from "./notices";

export type SettingKey = keyof AppSettings;

export type SettingsState = {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  postProcessModelOptions: Record<string, string[]>;
  updateChecksLocked: boolean | null;

  initialize: () => Promise<void>;
  getSetting: <K extends SettingKey>(key: K) => AppSettings[K] | undefined;
  refreshSettings: () => Promise<void>;
  refreshAudioDevices: () => Promise<void>;
  refreshOutputDevices: () => Promise<void>;
  playTestSound: (soundType: string) => Promise<void>;
  checkCustomSounds: () => Promise<void>;
  loadDefaultSettings: () => Promise<void>;
  loadUpdateChecksLocked: () => Promise<void>;
  updateSetting: <K extends SettingKey>(key: K, value: AppSettings[K]) => Promise<void>;
  resetSetting: (key: SettingKey) => Promise<void>;
  updateBinding: (id: string, binding: string) => Promise<void>;
  resetBinding: (id: string) => Promise<void>;
  setPostProcessProvider: (providerId: string) => Promise<void>;
  updatePostProcessBaseUrl: (providerId: string, baseUrl: string) => Promise<void>;
  updatePostProcessApiFormat: (providerId: string, apiFormat: PostProcessApiFormat) => Promise<void>;
  updatePostProcessApiKey: (providerId: string, apiKey: string) => Promise<void>;
  updatePostProcessModel: (providerId: string, model: string) => Promise<void>;
  fetchPostProcessModels: (providerId: string) => Promise<string[]>;
  setPostProcessModelOptions: (providerId: string, models: string[]) => void;
};

type Write = (value: never) => Promise<CommandResult<null, string>>;

// A device choice travels as "default" when the user picked the default entry.
const deviceName = (value: string | null | undefined): string =>
  value === "Default" || value === null || value === undefined ? "default" : value;

// The command that writes each setting. Values pass through as they are, except the device
// choices and a missing channel (sent as null).
const settingWrites: Partial<Record<SettingKey, Write>> = {
  always_on_microphone: (v: boolean) => commands.updateMicrophoneMode(v),
  audio_feedback: (v: boolean) => commands.changeAudioFeedbackSetting(v),
  audio_feedback_volume: (v: number) => commands.changeAudioFeedbackVolumeSetting(v),
  sound_theme: (v: string) => commands.changeSoundThemeSetting(v),
  start_hidden: (v: boolean) => commands.changeStartHiddenSetting(v),
  autostart_enabled: (v: boolean) => commands.changeAutostartSetting(v),
  spoken_languages: (v: string[]) => commands.changeSpokenLanguagesSetting(v),
  update_checks_enabled: (v: boolean) => commands.changeUpdateChecksSetting(v),
  show_whats_new_on_update: (v: boolean) => commands.changeShowWhatsNewOnUpdateSetting(v),
  whats_new_last_seen_version: (v: string) => commands.changeWhatsNewLastSeenVersionSetting(v),
  shortcut_activation: (v: ShortcutActivation) => commands.changeShortcutActivationSetting(v),
  hold_threshold_ms: (v: number) => commands.changeHoldThresholdMsSetting(v),
  selected_microphone: (v: string | null) => commands.setSelectedMicrophone(deviceName(v)),
  selected_channel: (v: number | null | undefined) => commands.setSelectedChannel(v ?? null),
  // Only the capitalised word is mapped here; null goes to the core as it is.
  clamshell_microphone: (v: string) =>
    commands.setClamshellMicrophone(v === "Default" ? "default" : v),
  selected_output_device: (v: string | null) => commands.setSelectedOutputDevice(deviceName(v)),
  recording_retention_period: (v: string) => commands.updateRecordingRetentionPeriod(v),
  translate_to_english: (v: boolean) => commands.changeTranslateToEnglishSetting(v),
  selected_language: (v: string) => commands.changeSelectedLanguageSetting(v),
  overlay_position: (v: string) => commands.changeOverlayPositionSetting(v),
  debug_mode: (v: boolean) => commands.changeDebugModeSetting(v),
  custom_words: (v: string[]) => commands.updateCustomWords(v),
  word_correction_threshold: (v: number) => commands.changeWordCorrectionThresholdSetting(v),
  paste_delay_ms: (v: number) => commands.changePasteDelayMsSetting(v),
  paste_delay_after_ms: (v: number) => commands.changePasteDelayAfterMsSetting(v),
  reliable_paste: (v: boolean) => commands.changeReliablePasteSetting(v),
  paste_method: (v: string) => commands.changePasteMethodSetting(v),
  typing_tool: (v: string) => commands.changeTypingToolSetting(v),
  external_script_path: (v: string | null) => commands.changeExternalScriptPathSetting(v),
  clipboard_handling: (v: string) => commands.changeClipboardHandlingSetting(v),
  auto_submit: (v: boolean) => commands.changeAutoSubmitSetting(v),
  auto_submit_key: (v: string) => commands.changeAutoSubmitKeySetting(v),
  history_limit: (v: number) => commands.updateHistoryLimit(v),
  post_process_enabled: (v: boolean) => commands.changePostProcessEnabledSetting(v),
  post_process_selected_prompt_id: (v: string) => commands.setPostProcessSelectedPrompt(v),
  mute_while_recording: (v: boolean) => commands.changeMuteWhileRecordingSetting(v),
  append_trailing_space: (v: boolean) => commands.changeAppendTrailingSpaceSetting(v),
  log_level: (v: LogLevel) => commands.setLogLevel(v),
  app_language: (v: string) => commands.changeAppLanguageSetting(v),
  theme: (v: string) => commands.changeThemeSetting(v),
  experimental_enabled: (v: boolean) => commands.changeExperimentalEnabledSetting(v),
  lazy_stream_close: (v: boolean) => commands.changeLazyStreamCloseSetting(v),
  airpods_mode: (v: boolean) => commands.changeAirpodsModeSetting(v),
  overlay_style: (v: string) => commands.changeOverlayStyleSetting(v),
  vad_enabled: (v: boolean) => commands.changeVadEnabledSetting(v),
  long_form_chunking: (v: boolean) => commands.changeLongFormChunkingSetting(v),
  vad_backend: (v: VadBackend) => commands.changeVadBackendSetting(v),
  filler_word_removal_enabled: (v: boolean) => commands.changeFillerWordRemovalEnabledSetting(v),
  chinese_script: (v: ChineseScript) => commands.changeChineseScriptSetting(v),
  show_tray_icon: (v: boolean) => commands.changeShowTrayIconSetting(v),
  transcribe_accelerator: (v: TranscribeAcceleratorSetting) => commands.changeTranscribeAcceleratorSetting(v),
  transcribe_gpu_device: (v: string | null) => commands.changeTranscribeGpuDevice(v),
  extra_recording_buffer_ms: (v: number) => commands.changeExtraRecordingBufferSetting(v),
  language_detection: (v: LanguageDetectionMode) => commands.changeLanguageDetectionSetting(v),
  language_detection_window_secs: (v: number) => commands.changeLanguageDetectionWindowSetting(v),
};

// Settings that the user sees the core's refusal of.
const refusalShown = new Set<SettingKey>(["airpods_mode", "vad_backend"]);
// The core saves these before the step that may fail, so after a refusal the stored value is
// unknown until it is read again.
const savedBeforeFailing = new Set<SettingKey>([
  "selected_microphone",
  "always_on_microphone",
  "history_limit",
  "recording_retention_period",
]);
// Written through their own commands, never through `updateSetting`.
const writtenElsewhere = new Set<SettingKey>(["bindings", "selected_model"]);

const defaultDevice: AudioDevice = { index: "default", name: "Default", is_default: true };

function withDefaultDevice(devices: AudioDevice[]): AudioDevice[] {
  return [defaultDevice, ...devices.filter((d) => d.name !== "Default" && d.name !== "default")];
}

function isAppSettings(value: unknown): value is AppSettings {
  return isRecord(value) && (value.bindings === undefined || isRecord(value.bindings));
}

let initializing = false;

export const useSettingsStore = create<SettingsState>()(
  immer((set, get) => {
    const setFlag = (key: string, on: boolean) =>
      set((state) => {
        if (on) state.isUpdating[key] = true;
        else delete state.isUpdating[key];
      });

    // Runs `body` with the update flag `key` set.
    const flagged = async <T>(key: string, body: () => Promise<T>): Promise<T> => {
      setFlag(key, true);
      try {
        return await body();
      } finally {
        setFlag(key, false);
      }
    };

    const setModelOptions = (providerId: string, models: string[]) =>
      set((state) => {
        state.postProcessModelOptions[providerId] = models;
      });

    const putBack = <K extends SettingKey>(key: K, old: AppSettings[K] | undefined) =>
      set((state) => {
        if (!state.settings) return;
        if (old === undefined) delete state.settings[key];
        else state.settings[key] = old as never;
      });

    // The common path of the post-processing fields that are written by provider.
    const updateProviderField = (
      field: "api_key" | "model",
      providerId: string,
      write: () => Promise<CommandResult<null, string>>,
    ) =>
      flagged(`post_process_${field}:${providerId}`, async () => {
        try {
          await write();
          await get().refreshSettings();
        } catch (error) {
          console.error(`Failed to update post-process ${field.replace("_", " ")}:`, error);
        }
      });

    const refreshDevices = async (
      list: "audioDevices" | "outputDevices",
      load: () => Promise<CommandResult<AudioDevice[], string>>,
      failure: string,
    ) => {
      let devices = [defaultDevice];
      try {
        const result = await load();
        if (result.status === "error") {
          console.error(failure, result.error);
        } else if (!isAudioDeviceList(result.data)) {
          warnMalformed("device list", result.data);
          return;
        } else {
          devices = withDefaultDevice(result.data);
        }
      } catch (error) {
        console.error(failure, error);
      }
      set((state) => {
        state[list] = devices;
      });
    };

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [],
      outputDevices: [],
      customSounds: { start: false, stop: false },
      postProcessModelOptions: {},
      updateChecksLocked: null,

      // The device lists are loaded by the page once onboarding is done, not here.
      initialize: async () => {
        if (initializing) return;
        initializing = true;
        const store = get();
        await Promise.all([
          store.loadDefaultSettings(),
          store.refreshSettings(),
          store.checkCustomSounds(),
          store.loadUpdateChecksLocked(),
        ]);
        try {
          await listen("model-state-changed", () => void get().refreshSettings());
        } catch (error) {
          console.error("Failed to listen to model state changes:", error);
        }
        try {
          await listen<unknown>("settings-changed", ({ payload }) => {
            if (!isRecord(payload) || typeof payload.setting !== "string") {
              warnMalformed('"settings-changed" payload', payload);
              return;
            }
            void get().refreshSettings();
            if (payload.setting === "selected_microphone") void get().refreshAudioDevices();
          });
        } catch (error) {
          console.error("Failed to listen to settings changes:", error);
        }
      },

      getSetting: (key) => get().settings?.[key],

      refreshSettings: async () => {
        try {
          const result = await commands.getAppSettings();
          if (result.status === "error") {
            console.error("Failed to load settings:", result.error);
          } else if (!isAppSettings(result.data)) {
            warnMalformedWithheld("get_app_settings answer");
          } else {
            const loaded = result.data;
            set((state) => {
              state.settings = {
                ...loaded,
                always_on_microphone: loaded.always_on_microphone ?? false,
                selected_microphone: loaded.selected_microphone ?? "Default",
                clamshell_microphone: loaded.clamshell_microphone ?? "Default",
                selected_output_device: loaded.selected_output_device ?? "Default",
              };
            });
          }
        } catch (error) {
          console.error("Failed to load settings:", error);
        }
        set((state) => {
          state.isLoading = false;
        });
      },

      refreshAudioDevices: () =>
        refreshDevices("audioDevices", commands.getAvailableMicrophones, "Failed to load audio devices:"),

      refreshOutputDevices: () =>
        refreshDevices(
          "outputDevices",
          commands.getAvailableOutputDevices,
          "Failed to load output devices:",
        ),

      playTestSound: async (soundType) => {
        try {
          await commands.playTestSound(soundType);
        } catch (error) {
          console.error(`Failed to play test sound (${soundType}):`, error);
        }
      },

      checkCustomSounds: async () => {
        try {
          const sounds = await commands.checkCustomSounds();
          if (!isRecord(sounds) || typeof sounds.start !== "boolean" || typeof sounds.stop !== "boolean") {
            warnMalformed("check_custom_sounds answer", sounds);
            return;
          }
          set((state) => {
            state.customSounds = { start: sounds.start, stop: sounds.stop };
          });
        } catch (error) {
          console.error("Failed to check custom sounds:", error);
        }
      },

      loadDefaultSettings: async () => {
        try {
          const result = await commands.getDefaultSettings();
          if (result.status === "error") {
            console.error("Failed to load default settings:", result.error);
          } else if (!isAppSettings(result.data)) {
            warnMalformed("get_default_settings answer", result.data);
          } else {
            const defaults = result.data;
            set((state) => {
              state.defaultSettings = defaults;
            });
          }
        } catch (error) {
          console.error("Failed to load default settings:", error);
        }
      },

      loadUpdateChecksLocked: async () => {
        let locked = false;
        try {
          const answer = await commands.isUpdateChecksLocked();
          if (typeof answer !== "boolean") {
            warnMalformed("is_update_checks_locked answer", answer);
            return;
          }
          locked = answer;
        } catch (error) {
          console.error("Failed to check update checks lock state:", error);
        }
        set((state) => {
          state.updateChecksLocked = locked;
        });
      },

      updateSetting: (key, value) =>
        flagged(key, async () => {
          const wasLoaded = get().settings !== null;
          const old = get().settings?.[key];
          set((state) => {
            if (state.settings) state.settings[key] = value as never;
          });
          const write = settingWrites[key];
          if (!write) {
            if (!writtenElsewhere.has(key)) console.warn(`No handler for setting: ${key}`);
            return;
          }
          let failure: { error: unknown; refusal: boolean } | null = null;
          try {
            const result = await write(value as never);
            if (result.status === "error") failure = { error: result.error, refusal: true };
          } catch (error) {
            failure = { error, refusal: false };
          }
          if (!failure) return;
          console.error(`Failed to update setting ${key}:`, failure.error);
          // A record read meanwhile, while none was loaded before, holds the core's value.
          if (wasLoaded) putBack(key, old);
          if (failure.refusal && refusalShown.has(key)) {
            useNoticesStore.getState().notify({ title: errorText(failure.error) });
          }
          if (savedBeforeFailing.has(key)) await get().refreshSettings();
        }),

      resetSetting: async (key) => {
        const defaults = get().defaultSettings;
        if (!defaults || defaults[key] === undefined) return;
        await get().updateSetting(key, defaults[key]);
      },

      updateBinding: (id, binding) =>
        flagged(`binding_${id}`, async () => {
          const old = get().settings?.bindings?.[id]?.current_binding;
          set((state) => {
            const entry = state.settings?.bindings?.[id];
            if (entry) entry.current_binding = binding;
          });
          try {
            const result = await commands.changeBinding(id, binding);
            if (result.status === "error") throw new Error(result.error);
            const response: unknown = result.data;
            if (!isRecord(response) || typeof response.success !== "boolean") {
              throw new Error("Failed to update binding");
            }
            if (!response.success) {
              throw new Error(
                typeof response.error === "string" && response.error !== ""
                  ? response.error
                  : "Failed to update binding",
              );
            }
          } catch (error) {
            console.error(`Failed to update binding ${id}:`, error);
            if (old !== undefined) {
              set((state) => {
                const entry = state.settings?.bindings?.[id];
                if (entry) entry.current_binding = old;
              });
            }
            throw error;
          }
        }),

      resetBinding: (id) =>
        flagged(`binding_${id}`, async () => {
          try {
            const result = await commands.resetBinding(id);
            if (result.status === "error") console.error(`Failed to reset binding ${id}:`, result.error);
            await get().refreshSettings();
          } catch (error) {
            console.error(`Failed to reset binding ${id}:`, error);
          }
        }),

      setPostProcessProvider: (providerId) =>
        flagged("post_process_provider_id", async () => {
          const old = get().settings?.post_process_provider_id;
          set((state) => {
            if (state.settings) state.settings.post_process_provider_id = providerId;
            state.postProcessModelOptions[providerId] = [];
          });
          try {
            await commands.setPostProcessProvider(providerId);
            await get().refreshSettings();
          } catch (error) {
            console.error("Failed to set post-process provider:", error);
            if (old !== undefined) putBack("post_process_provider_id", old);
          }
        }),

      // The chosen model is cleared whenever the URL changes.
      updatePostProcessBaseUrl: (providerId, baseUrl) =>
        flagged(`post_process_base_url:${providerId}`, async () => {
          try {
            const saved = await commands.changePostProcessBaseUrlSetting(providerId, baseUrl);
            if (saved.status === "error") {
              console.error("Failed to persist base URL:", saved.error);
              return;
            }
            const cleared = await commands.changePostProcessModelSetting(providerId, "");
            if (cleared.status === "error") {
              console.error("Failed to reset model setting:", cleared.error);
              return;
            }
            setModelOptions(providerId, []);
            await get().refreshSettings();
          } catch (error) {
            console.error("Failed to update post-process base URL:", error);
          }
        }),

      updatePostProcessApiFormat: async (providerId, apiFormat) => {
        setModelOptions(providerId, []);
        await flagged(`post_process_api_format:${providerId}`, async () => {
          try {
            const result = await commands.changePostProcessApiFormatSetting(providerId, apiFormat);
            if (result.status === "error") {
              console.error("Failed to update API format:", result.error);
              return;
            }
            await get().refreshSettings();
          } catch (error) {
            console.error("Failed to update post-process API format:", error);
          }
        });
      },

      updatePostProcessApiKey: async (providerId, apiKey) => {
        setModelOptions(providerId, []);
        await updateProviderField("api_key", providerId, () =>
          commands.changePostProcessApiKeySetting(providerId, apiKey),
        );
      },

      updatePostProcessModel: (providerId, model) =>
        updateProviderField("model", providerId, () =>
          commands.changePostProcessModelSetting(providerId, model),
        ),

      fetchPostProcessModels: (providerId) =>
        flagged(`post_process_models_fetch:${providerId}`, async () => {
          try {
            const result = await commands.fetchPostProcessModels(providerId);
            if (result.status === "ok") {
              if (!isStringArray(result.data)) {
                warnMalformed("fetch_post_process_models answer", result.data);
                return [];
              }
              setModelOptions(providerId, result.data);
              return result.data;
            }
            console.error("Failed to fetch models:", result.error);
          } catch (error) {
            console.error("Failed to fetch models:", error);
          }
          return [];
        }),

      setPostProcessModelOptions: setModelOptions,
    };
  }),
);

// The settings and their operations for a screen; the first screen that uses it loads them.
export function useSettings() {
  const state = useSettingsStore(
    useShallow((s) => ({
      settings: s.settings,
      isLoading: s.isLoading,
      updating: s.isUpdating,
      audioDevices: s.audioDevices,
      outputDevices: s.outputDevices,
      postProcessModelOptions: s.postProcessModelOptions,
      updateChecksLocked: s.updateChecksLocked,
      updateSetting: s.updateSetting,
      resetSetting: s.resetSetting,
      refreshSettings: s.refreshSettings,
      refreshAudioDevices: s.refreshAudioDevices,
      refreshOutputDevices: s.refreshOutputDevices,
      updateBinding: s.updateBinding,
      resetBinding: s.resetBinding,
      getSetting: s.getSetting,
      setPostProcessProvider: s.setPostProcessProvider,
      updatePostProcessBaseUrl: s.updatePostProcessBaseUrl,
      updatePostProcessApiFormat: s.updatePostProcessApiFormat,
      updatePostProcessApiKey: s.updatePostProcessApiKey,
      updatePostProcessModel: s.updatePostProcessModel,
      fetchPostProcessModels: s.fetchPostProcessModels,
      initialize: s.initialize,
    })),
  );
  const { updating, initialize, isLoading } = state;
  useEffect(() => {
    if (isLoading) void initialize();
  }, [isLoading, initialize]);
  const isUpdating = useCallback((key: string) => updating[key] ?? false, [updating]);
  return {
    settings: state.settings,
    isLoading,
    isUpdating,
    audioDevices: state.audioDevices,
    outputDevices: state.outputDevices,
    audioFeedbackEnabled: state.settings?.audio_feedback ?? false,
    postProcessModelOptions: state.postProcessModelOptions,
    updateChecksLocked: state.updateChecksLocked,
    updateSetting: state.updateSetting,
    resetSetting: state.resetSetting,
    refreshSettings: state.refreshSettings,
    refreshAudioDevices: state.refreshAudioDevices,
    refreshOutputDevices: state.refreshOutputDevices,
    updateBinding: state.updateBinding,
    resetBinding: state.resetBinding,
    getSetting: state.getSetting,
    setPostProcessProvider: state.setPostProcessProvider,
    updatePostProcessBaseUrl: state.updatePostProcessBaseUrl,
    updatePostProcessApiFormat: state.updatePostProcessApiFormat,
    updatePostProcessApiKey: state.updatePostProcessApiKey,
    updatePostProcessModel: state.updatePostProcessModel,
    fetchPostProcessModels: state.fetchPostProcessModels,
  };
}
