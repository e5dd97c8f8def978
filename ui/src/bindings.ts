// Generated from the command table and the typed events by tools/gen_bindings. Do not edit:
// `make bindings` writes it again, and a test fails while the two differ.

import { emit, invoke, listen, once } from "./ipc.js";
import type { EventHandler, UnlistenFn, WindowHandle } from "./ipc.js";

// The answer of a command that may fail: its value, or the core's failure value.
export type CommandResult<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

export const commands = {
  async changeBinding(id: string, binding: string): Promise<CommandResult<BindingResponse, string>> {
    return settle(invoke("change_binding", { id, binding }));
  },
  async resetBinding(id: string): Promise<CommandResult<BindingResponse, string>> {
    return settle(invoke("reset_binding", { id }));
  },
  async changeShortcutActivationSetting(activation: ShortcutActivation): Promise<CommandResult<null, string>> {
    return settle(invoke("change_shortcut_activation_setting", { activation }));
  },
  async changeHoldThresholdMsSetting(ms: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_hold_threshold_ms_setting", { ms }));
  },
  async changeAudioFeedbackSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_audio_feedback_setting", { enabled }));
  },
  async changeAudioFeedbackVolumeSetting(volume: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_audio_feedback_volume_setting", { volume }));
  },
  async changeSoundThemeSetting(theme: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_sound_theme_setting", { theme }));
  },
  async changeThemeSetting(theme: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_theme_setting", { theme }));
  },
  async changeStartHiddenSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_start_hidden_setting", { enabled }));
  },
  async changeAutostartSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_autostart_setting", { enabled }));
  },
  async changeTranslateToEnglishSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_translate_to_english_setting", { enabled }));
  },
  async changeSelectedLanguageSetting(language: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_selected_language_setting", { language }));
  },
  async changeSpokenLanguagesSetting(languages: string[]): Promise<CommandResult<null, string>> {
    return settle(invoke("change_spoken_languages_setting", { languages }));
  },
  async changeOverlayPositionSetting(position: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_overlay_position_setting", { position }));
  },
  async changeOverlayStyleSetting(style: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_overlay_style_setting", { style }));
  },
  async changeDebugModeSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_debug_mode_setting", { enabled }));
  },
  async changeWordCorrectionThresholdSetting(threshold: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_word_correction_threshold_setting", { threshold }));
  },
  async changeExtraRecordingBufferSetting(ms: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_extra_recording_buffer_setting", { ms }));
  },
  async changeLanguageDetectionSetting(mode: LanguageDetectionMode): Promise<CommandResult<null, string>> {
    return settle(invoke("change_language_detection_setting", { mode }));
  },
  async changeLanguageDetectionWindowSetting(secs: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_language_detection_window_setting", { secs }));
  },
  async changePasteDelayMsSetting(ms: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_paste_delay_ms_setting", { ms }));
  },
  async changePasteDelayAfterMsSetting(ms: number): Promise<CommandResult<null, string>> {
    return settle(invoke("change_paste_delay_after_ms_setting", { ms }));
  },
  async changeReliablePasteSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_reliable_paste_setting", { enabled }));
  },
  async changePasteMethodSetting(method: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_paste_method_setting", { method }));
  },
  async getAvailableTypingTools(): Promise<string[]> {
    return invoke("get_available_typing_tools");
  },
  async changeTypingToolSetting(tool: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_typing_tool_setting", { tool }));
  },
  async changeExternalScriptPathSetting(path: string | null): Promise<CommandResult<null, string>> {
    return settle(invoke("change_external_script_path_setting", { path }));
  },
  async changeClipboardHandlingSetting(handling: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_clipboard_handling_setting", { handling }));
  },
  async changeAutoSubmitSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_auto_submit_setting", { enabled }));
  },
  async changeAutoSubmitKeySetting(key: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_auto_submit_key_setting", { key }));
  },
  async changePostProcessEnabledSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_post_process_enabled_setting", { enabled }));
  },
  async changeExperimentalEnabledSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_experimental_enabled_setting", { enabled }));
  },
  async changePostProcessBaseUrlSetting(providerId: string, baseUrl: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_post_process_base_url_setting", { providerId, baseUrl }));
  },
  async changePostProcessApiFormatSetting(providerId: string, apiFormat: PostProcessApiFormat): Promise<CommandResult<null, string>> {
    return settle(invoke("change_post_process_api_format_setting", { providerId, apiFormat }));
  },
  async changePostProcessApiKeySetting(providerId: string, apiKey: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_post_process_api_key_setting", { providerId, apiKey }));
  },
  async changePostProcessModelSetting(providerId: string, model: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_post_process_model_setting", { providerId, model }));
  },
  async setPostProcessProvider(providerId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_post_process_provider", { providerId }));
  },
  async fetchPostProcessModels(providerId: string): Promise<CommandResult<string[], string>> {
    return settle(invoke("fetch_post_process_models", { providerId }));
  },
  async addPostProcessPrompt(name: string, prompt: string): Promise<CommandResult<LLMPrompt, string>> {
    return settle(invoke("add_post_process_prompt", { name, prompt }));
  },
  async updatePostProcessPrompt(id: string, name: string, prompt: string): Promise<CommandResult<null, string>> {
    return settle(invoke("update_post_process_prompt", { id, name, prompt }));
  },
  async deletePostProcessPrompt(id: string): Promise<CommandResult<null, string>> {
    return settle(invoke("delete_post_process_prompt", { id }));
  },
  async setPostProcessSelectedPrompt(id: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_post_process_selected_prompt", { id }));
  },
  async updateCustomWords(words: string[]): Promise<CommandResult<null, string>> {
    return settle(invoke("update_custom_words", { words }));
  },
  /**
   * Temporarily unregister all bindings while the user is recording a
   * shortcut in the UI. This avoids firing actions while keys are recorded.
   */
  async suspendAllBindings(): Promise<CommandResult<null, string>> {
    return settle(invoke("suspend_all_bindings"));
  },
  /** Re-register all bindings after the user has finished recording. */
  async resumeAllBindings(): Promise<CommandResult<null, string>> {
    return settle(invoke("resume_all_bindings"));
  },
  async changeMuteWhileRecordingSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_mute_while_recording_setting", { enabled }));
  },
  async changeAppendTrailingSpaceSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_append_trailing_space_setting", { enabled }));
  },
  async changeLazyStreamCloseSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_lazy_stream_close_setting", { enabled }));
  },
  async changeVadEnabledSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_vad_enabled_setting", { enabled }));
  },
  async changeLongFormChunkingSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_long_form_chunking_setting", { enabled }));
  },
  async changeVadBackendSetting(backend: VadBackend): Promise<CommandResult<null, string>> {
    return settle(invoke("change_vad_backend_setting", { backend }));
  },
  async changeFillerWordRemovalEnabledSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_filler_word_removal_enabled_setting", { enabled }));
  },
  async changeChineseScriptSetting(script: ChineseScript): Promise<CommandResult<null, string>> {
    return settle(invoke("change_chinese_script_setting", { script }));
  },
  async changeAppLanguageSetting(language: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_app_language_setting", { language }));
  },
  async changeUpdateChecksSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_update_checks_setting", { enabled }));
  },
  async changeShowWhatsNewOnUpdateSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_show_whats_new_on_update_setting", { enabled }));
  },
  async changeWhatsNewLastSeenVersionSetting(version: string): Promise<CommandResult<null, string>> {
    return settle(invoke("change_whats_new_last_seen_version_setting", { version }));
  },
  /**
   * Change the keyboard implementation with runtime switching.
   * This will unregister all shortcuts from the old implementation,
   * validate shortcuts for the new implementation (resetting invalid ones to defaults),
   * and register them with the new implementation.
   */
  async changeKeyboardImplementationSetting(implementation: string): Promise<CommandResult<ImplementationChangeResult, string>> {
    return settle(invoke("change_keyboard_implementation_setting", { implementation }));
  },
  /** Get the current keyboard implementation */
  async getKeyboardImplementation(): Promise<string> {
    return invoke("get_keyboard_implementation");
  },
  async changeShowTrayIconSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_show_tray_icon_setting", { enabled }));
  },
  async changeTranscribeAcceleratorSetting(accelerator: TranscribeAcceleratorSetting): Promise<CommandResult<null, string>> {
    return settle(invoke("change_transcribe_accelerator_setting", { accelerator }));
  },
  async changeTranscribeGpuDevice(device: string | null): Promise<CommandResult<null, string>> {
    return settle(invoke("change_transcribe_gpu_device", { device }));
  },
  /**
   * Return which accelerators and GPU devices are available for this build.
   *
   * First-call cost is dominated by enumerating GPU devices through the
   * kelvano Metal/Vulkan backend, which loads dynamic libraries and
   * probes hardware. Run it on the blocking pool so the webview thread
   * stays responsive; start-up pre-warms it (`start_engine_warm_up` in app/run.cpp).
   */
  async getAvailableAccelerators(): Promise<AvailableAccelerators> {
    return invoke("get_available_accelerators");
  },
  /** Start key recording mode */
  async startZaltoKeysRecording(bindingId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("start_zalto_keys_recording", { bindingId }));
  },
  /** Stop key recording mode */
  async stopZaltoKeysRecording(): Promise<CommandResult<null, string>> {
    return settle(invoke("stop_zalto_keys_recording"));
  },
  async getSecureInputStatus(): Promise<SecureInputStatus> {
    return invoke("get_secure_input_status");
  },
  async runKeyboardDiagnostic(durationSecs: number | null): Promise<CommandResult<KeyboardDiagnosticReport, string>> {
    return settle(invoke("run_keyboard_diagnostic", { durationSecs }));
  },
  async triggerUpdateCheck(): Promise<CommandResult<null, string>> {
    return settle(invoke("trigger_update_check"));
  },
  async showMainWindowCommand(): Promise<CommandResult<null, string>> {
    return settle(invoke("show_main_window_command"));
  },
  async cancelOperation(): Promise<void> {
    await invoke("cancel_operation");
  },
  async isPortable(): Promise<boolean> {
    return invoke("is_portable");
  },
  async isUpdateChecksLocked(): Promise<boolean> {
    return invoke("is_update_checks_locked");
  },
  async getAppDirPath(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_app_dir_path"));
  },
  async getAppSettings(): Promise<CommandResult<AppSettings, string>> {
    return settle(invoke("get_app_settings"));
  },
  async getDefaultSettings(): Promise<CommandResult<AppSettings, string>> {
    return settle(invoke("get_default_settings"));
  },
  async getLogDirPath(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_log_dir_path"));
  },
  async setLogLevel(level: LogLevel): Promise<CommandResult<null, string>> {
    return settle(invoke("set_log_level", { level }));
  },
  async openRecordingsFolder(): Promise<CommandResult<null, string>> {
    return settle(invoke("open_recordings_folder"));
  },
  async openLogDir(): Promise<CommandResult<null, string>> {
    return settle(invoke("open_log_dir"));
  },
  async openAppDataDir(): Promise<CommandResult<null, string>> {
    return settle(invoke("open_app_data_dir"));
  },
  /**
   * Check if Apple Intelligence is available on this device.
   * Called by the frontend when the user selects Apple Intelligence provider.
   */
  async checkAppleIntelligenceAvailable(): Promise<boolean> {
    return invoke("check_apple_intelligence_available");
  },
  /** Prepares the simulated keyboard and text input. */
  async initializeTextInput(): Promise<CommandResult<null, string>> {
    return settle(invoke("initialize_text_input"));
  },
  /**
   * Initialize keyboard shortcuts.
   * On macOS, this should be called after accessibility permissions are granted.
   * This is idempotent - calling it multiple times is safe.
   */
  async initializeShortcuts(): Promise<CommandResult<null, string>> {
    return settle(invoke("initialize_shortcuts"));
  },
  /**
   * Clears Noru's macOS grant for `permission` before asking for it. A grant is
   * tied to the app's code signature, so after an update the old entry stays in
   * System Settings without matching the new build: macOS neither honors it nor
   * asks again, and onboarding waits forever (see the issue tracker). Only called while the
   * permission reads as not granted, so there is no working grant to lose.
   */
  async resetMacosPermission(permission: MacPermission): Promise<CommandResult<null, string>> {
    return settle(invoke("reset_macos_permission", { permission }));
  },
  /**
   * Mark onboarding as finished; called when its last screen closes, so quitting
   * midway resumes the flow.
   */
  async completeOnboarding(): Promise<CommandResult<null, string>> {
    return settle(invoke("complete_onboarding"));
  },
  async getAvailableModels(): Promise<CommandResult<ModelInfo[], string>> {
    return settle(invoke("get_available_models"));
  },
  async getModelInfo(modelId: string): Promise<CommandResult<ModelInfo | null, string>> {
    return settle(invoke("get_model_info", { modelId }));
  },
  async downloadModel(modelId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("download_model", { modelId }));
  },
  /**
   * Download the language detector on its own. Progress, completion,
   * cancellation and failure use the model download events under
   * `LANGUAGE_DETECTOR_ID`.
   */
  async downloadLanguageDetector(): Promise<CommandResult<null, string>> {
    return settle(invoke("download_language_detector"));
  },
  /** Whether the language detector is on disk. */
  async isLanguageDetectorDownloaded(): Promise<boolean> {
    return invoke("is_language_detector_downloaded");
  },
  async deleteModel(modelId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("delete_model", { modelId }));
  },
  async getRetiredModels(): Promise<RetiredModel[]> {
    return invoke("get_retired_models");
  },
  async deleteRetiredModel(modelId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("delete_retired_model", { modelId }));
  },
  async cancelDownload(modelId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("cancel_download", { modelId }));
  },
  async setActiveModel(modelId: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_active_model", { modelId }));
  },
  async getCurrentModel(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_current_model"));
  },
  async getTranscriptionModelStatus(): Promise<CommandResult<string | null, string>> {
    return settle(invoke("get_transcription_model_status"));
  },
  async isModelLoading(): Promise<CommandResult<boolean, string>> {
    return settle(invoke("is_model_loading"));
  },
  /**
   * Re-scan local sources (custom models dir + shared HF cache) for models added
   * since launch
   */
  async rescanLocalModels(): Promise<CommandResult<null, string>> {
    return settle(invoke("rescan_local_models"));
  },
  async updateMicrophoneMode(alwaysOn: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("update_microphone_mode", { alwaysOn }));
  },
  async getMicrophoneMode(): Promise<CommandResult<boolean, string>> {
    return settle(invoke("get_microphone_mode"));
  },
  async getWindowsMicrophonePermissionStatus(): Promise<WindowsMicrophonePermissionStatus> {
    return invoke("get_windows_microphone_permission_status");
  },
  async openMicrophonePrivacySettings(): Promise<CommandResult<null, string>> {
    return settle(invoke("open_microphone_privacy_settings"));
  },
  async getAvailableMicrophones(): Promise<CommandResult<AudioDevice[], string>> {
    return settle(invoke("get_available_microphones"));
  },
  async setSelectedMicrophone(deviceName: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_selected_microphone", { deviceName }));
  },
  async getSelectedMicrophone(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_selected_microphone"));
  },
  async getAvailableOutputDevices(): Promise<CommandResult<AudioDevice[], string>> {
    return settle(invoke("get_available_output_devices"));
  },
  async setSelectedOutputDevice(deviceName: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_selected_output_device", { deviceName }));
  },
  async getSelectedOutputDevice(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_selected_output_device"));
  },
  async playTestSound(soundType: string): Promise<void> {
    await invoke("play_test_sound", { soundType });
  },
  async checkCustomSounds(): Promise<CustomSounds> {
    return invoke("check_custom_sounds");
  },
  async setClamshellMicrophone(deviceName: string): Promise<CommandResult<null, string>> {
    return settle(invoke("set_clamshell_microphone", { deviceName }));
  },
  async getClamshellMicrophone(): Promise<CommandResult<string, string>> {
    return settle(invoke("get_clamshell_microphone"));
  },
  async isRecording(): Promise<boolean> {
    return invoke("is_recording");
  },
  async getMicrophoneChannels(deviceName: string): Promise<CommandResult<number, string>> {
    return settle(invoke("get_microphone_channels", { deviceName }));
  },
  async setSelectedChannel(channel: number | null): Promise<CommandResult<null, string>> {
    return settle(invoke("set_selected_channel", { channel }));
  },
  async changeAirpodsModeSetting(enabled: boolean): Promise<CommandResult<null, string>> {
    return settle(invoke("change_airpods_mode_setting", { enabled }));
  },
  async setModelUnloadTimeout(timeout: ModelUnloadTimeout): Promise<void> {
    await invoke("set_model_unload_timeout", { timeout });
  },
  async getModelLoadStatus(): Promise<CommandResult<ModelLoadStatus, string>> {
    return settle(invoke("get_model_load_status"));
  },
  /** The language transcription on `model_id` will use, for the picker. */
  async getLanguageStatus(modelId: string): Promise<LanguageStatus> {
    return invoke("get_language_status", { modelId });
  },
  async unloadModelManually(): Promise<CommandResult<null, string>> {
    return settle(invoke("unload_model_manually"));
  },
  async getHistoryEntries(cursor: number | null, limit: number | null): Promise<CommandResult<PaginatedHistory, string>> {
    return settle(invoke("get_history_entries", { cursor, limit }));
  },
  async toggleHistoryEntrySaved(id: number): Promise<CommandResult<null, string>> {
    return settle(invoke("toggle_history_entry_saved", { id }));
  },
  async getAudioFilePath(fileName: string): Promise<CommandResult<string, string>> {
    return settle(invoke("get_audio_file_path", { fileName }));
  },
  async deleteHistoryEntry(id: number): Promise<CommandResult<null, string>> {
    return settle(invoke("delete_history_entry", { id }));
  },
  /**
   * Queues the entry to be transcribed again with the current model. Its
   * progress and outcome arrive as `TranscriptionJob` events.
   */
  async retryHistoryEntryTranscription(id: number): Promise<void> {
    await invoke("retry_history_entry_transcription", { id });
  },
  /**
   * Stops the entry's background transcription: a queued one is dropped, a
   * running one stops after the chunk it is on. The entry keeps the text it
   * had before.
   */
  async cancelHistoryEntryTranscription(id: number): Promise<void> {
    await invoke("cancel_history_entry_transcription", { id });
  },
  /**
   * Adds an audio or video file to History and queues its transcription.
   * Fails without adding anything if the file has no audio Noru can read.
   */
  async transcribeFile(path: string): Promise<CommandResult<HistoryEntry, string>> {
    return settle(invoke("transcribe_file", { path }));
  },
  async updateHistoryLimit(limit: number): Promise<CommandResult<null, string>> {
    return settle(invoke("update_history_limit", { limit }));
  },
  async updateRecordingRetentionPeriod(period: string): Promise<CommandResult<null, string>> {
    return settle(invoke("update_recording_retention_period", { period }));
  },
  /**
   * Stub implementation for non-macOS platforms
   * Always returns false since laptop detection is macOS-specific
   */
  async isLaptop(): Promise<CommandResult<boolean, string>> {
    return settle(invoke("is_laptop"));
  },
  async getActiveNotices(): Promise<Notice[]> {
    return invoke("get_active_notices");
  },
  /**
   * The user is done with a notice. Matching the code leaves alone a newer
   * notice that replaced it after the user's view was drawn.
   */
  async dismissNotice(source: NoticeSource, code: NoticeCode): Promise<void> {
    await invoke("dismiss_notice", { source, code });
  },
  /** Hides the overlay notice; it stays active in the tray and footer. */
  async dismissOverlayNotice(): Promise<void> {
    await invoke("dismiss_overlay_notice");
  },
};

// A typed event's operations: from any source, or (the member called with a window handle)
// bound to that window's own listening and emitting.
export type EventOperations<T> = {
  listen(handler: EventHandler<T>): Promise<UnlistenFn>;
  once(handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
};
export type TypedEvent<T> = EventOperations<T> & ((window: WindowHandle) => EventOperations<T>);

export const events = {
  historyUpdatePayload: typedEvent<HistoryUpdatePayload>("history-update-payload"),
  noticesChanged: typedEvent<NoticesChanged>("notices-changed"),
  recordingStateEvent: typedEvent<RecordingStateEvent>("recording-state-event"),
  streamPhaseEvent: typedEvent<StreamPhaseEvent>("stream-phase-event"),
  streamTextEvent: typedEvent<StreamTextEvent>("stream-text-event"),
  transcriptionCompleteEvent: typedEvent<TranscriptionCompleteEvent>("transcription-complete-event"),
  transcriptionJob: typedEvent<TranscriptionJob>("transcription-job"),
};

/**
 * The record-wide default (backed by the default `AppSettings` value)
 * guarantees every field — including ones added in the future — falls back to
 * its `get_default_settings()` value when missing from a stored settings
 * object, so a partial store can never fail the whole load (#1619).
 * Field-level defaults below take precedence where present.
 */
export type AppSettings = {
  /**
   * Internal settings schema marker for one-time migrations. Fresh installs
   * start at the current version; existing stores missing this key are
   * treated as version 0 and migrated forward.
   */
  settings_schema_version?: number;
  /**
   * Defaults to empty on partial stores; the load path merges in the
   * default bindings for any missing keys before the settings are used.
   */
  bindings?: { [key in string]: ShortcutBinding };
  /**
   * Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are
   * migrated from it in `apply_settings_migrations`.
   */
  shortcut_activation?: ShortcutActivation;
  /**
   * Hold-or-toggle only: a press held at least this long is push-to-talk,
   * anything shorter is a tap that locks recording on.
   */
  hold_threshold_ms?: number;
  audio_feedback?: boolean;
  audio_feedback_volume?: number;
  sound_theme?: SoundTheme;
  start_hidden?: boolean;
  autostart_enabled?: boolean;
  update_checks_enabled?: boolean;
  show_whats_new_on_update?: boolean;
  /**
   * The app version whose What's New the user has already seen. Fresh installs
   * default to the current version (nothing is "new" to them). Existing users
   * upgrading from before this key existed are blanked by the migration so they
   * see the current release's notes — see `apply_settings_migrations`.
   */
  whats_new_last_seen_version?: string;
  selected_model?: string;
  onboarding_completed?: boolean;
  always_on_microphone?: boolean;
  selected_microphone?: string | null;
  /**
   * Which input channel to use on the selected microphone device.
   * None means "average all channels" (original behavior).
   */
  selected_channel?: number | null;
  clamshell_microphone?: string | null;
  selected_output_device?: string | null;
  translate_to_english?: boolean;
  selected_language?: string;
  /**
   * Every language the person dictates in (codes, e.g. ["en", "zh"]),
   * picked during onboarding. Empty until then.
   */
  spoken_languages?: string[];
  overlay_position?: OverlayPosition;
  debug_mode?: boolean;
  log_level?: LogLevel;
  custom_words?: string[];
  model_unload_timeout?: ModelUnloadTimeout;
  word_correction_threshold?: number;
  history_limit?: number;
  recording_retention_period?: RecordingRetentionPeriod;
  paste_method?: PasteMethod;
  clipboard_handling?: ClipboardHandling;
  auto_submit?: boolean;
  auto_submit_key?: AutoSubmitKey;
  post_process_enabled?: boolean;
  post_process_provider_id?: string;
  post_process_providers?: PostProcessProvider[];
  post_process_api_keys?: SecretMap;
  post_process_models?: { [key in string]: string };
  post_process_prompts?: LLMPrompt[];
  post_process_selected_prompt_id?: string | null;
  mute_while_recording?: boolean;
  append_trailing_space?: boolean;
  app_language?: string;
  theme?: Theme;
  experimental_enabled?: boolean;
  lazy_stream_close?: boolean;
  /**
   * Experimental, macOS only: move a Bluetooth headset (AirPods) to this
   * Mac while recording, so its microphone does not return silence while
   * another Apple device is playing through it.
   */
  airpods_mode?: boolean;
  keyboard_implementation?: KeyboardImplementation;
  show_tray_icon?: boolean;
  paste_delay_ms?: number;
  paste_delay_after_ms?: number;
  /**
   * Debug-gated ("beta") receipt-sequenced paste: restore the clipboard only
   * after the target app actually reads the transcript, instead of after a
   * fixed delay. See `paste_tx`. macOS and Windows only.
   */
  reliable_paste?: boolean;
  typing_tool?: TypingTool;
  external_script_path?: string | null;
  filler_word_removal_enabled?: boolean;
  custom_filler_words?: string[] | null;
  /**
   * Fresh installs default from the OS locale; existing stores are migrated
   * in `apply_settings_migrations`.
   */
  chinese_script?: ChineseScript;
  transcribe_accelerator?: TranscribeAcceleratorSetting;
  /**
   * Stable kelvano device selector. This is derived from the backend's
   * `device_id` when available (or its name for backends such as Metal),
   * never from the process-local device registry index.
   */
  transcribe_gpu_device?: string | null;
  extra_recording_buffer_ms?: number;
  vad_enabled?: boolean;
  /** Experimental detector implementation. Silero remains the stable default. */
  vad_backend?: VadBackend;
  /**
   * Decode long audio in chunks cut at pauses, for models whose accuracy
   * degrades on long audio. Independent of `vad_enabled`, which only
   * decides whether silence is dropped from recordings.
   */
  long_form_chunking?: boolean;
  language_detection?: LanguageDetectionMode;
  /**
   * Seconds of speech the language detector hears (debug). Read through
   * [`AppSettings::language_detection_window_samples`], which clamps it.
   */
  language_detection_window_secs?: number;
  /**
   * Which recording overlay to show: None / Minimal / Live. Streaming mode is
   * not gated on this — that follows model capability. Migrated from the old
   * `overlay_position` (position `none` → style `None`).
   */
  overlay_style?: OverlayStyle;
};

export type AudioDevice = {
  index: string;
  name: string;
  is_default: boolean;
};

export type AutoSubmitKey = "enter" | "ctrl_enter" | "cmd_enter";

export type AutoUnavailableReason =
  /** Only one of their languages (or only one at all) fits the model. */
  | { kind: "one_language" }
  /** The detector can't identify these spoken languages. */
  | { kind: "undetectable"; languages: string[] }
  /** None of their languages fit the model. */
  | { kind: "no_match" };

export type AvailableAccelerators = {
  transcribe: string[];
  gpu_devices: GpuDeviceOption[];
};

export type BindingResponse = {
  success: boolean;
  binding: ShortcutBinding | null;
  error: string | null;
};

/**
 * Script applied to Mandarin and Cantonese output. Traditional carries its region
 * (Taiwan vs Hong Kong forms, e.g. 裡/裏) rather than guessing it.
 */
export type ChineseScript =
  /** Keep whatever script the model produced. */
  | "as_transcribed"
  | "simplified"
  /** Traditional, Taiwan forms. Also reads legacy `traditional` (migrated on load). */
  | "traditional_tw"
  /** Traditional, in Hong Kong's standard forms. */
  | "traditional_hk";

export type ClipboardHandling = "dont_modify" | "copy_to_clipboard";

export type CustomSounds = {
  start: boolean;
  stop: boolean;
};

export type GpuDeviceOption = {
  id: string;
  name: string;
  total_vram_mb: number;
};

export type HistoryEntry = {
  id: number;
  file_name: string;
  timestamp: number;
  saved: boolean;
  title: string;
  transcription_text: string;
  post_processed_text: string | null;
  post_process_prompt: string | null;
  post_process_requested: boolean;
  /**
   * The name of the file this entry was transcribed from; `None` for a
   * dictation.
   */
  source_name: string | null;
  /** The language it was transcribed in, when known. */
  language: string | null;
  /** How that language was chosen; `None` before it was recorded. */
  language_source: LanguageSource | null;
};

export type HistoryUpdatePayload =
  | { action: "added"; entry: HistoryEntry }
  | { action: "updated"; entry: HistoryEntry }
  | { action: "deleted"; id: number }
  | { action: "toggled"; id: number };

/** Result of changing keyboard implementation */
export type ImplementationChangeResult = {
  success: boolean;
  /** List of binding IDs that were reset to defaults due to incompatibility */
  reset_bindings: string[];
};

export type KeyboardDiagnosticReport = {
  secure_input_enabled: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Counts only — key identity is deliberately never captured. */
  key_down: number;
  key_up: number;
  flags_changed: number;
  mouse: number;
  duration_ms: number;
};

export type KeyboardImplementation =
  | "tauri"
  | "zalto_keys"
  /**
   * No built-in global shortcuts; trigger Noru via CLI flags or signals
   * (e.g. from a Wayland compositor keybinding).
   */
  | "none";

export type LLMPrompt = {
  id: string;
  name: string;
  prompt: string;
};

/** When Noru's spoken-language detector picks the language for Auto. */
export type LanguageDetectionMode =
  /** Only for models that can't detect the language themselves. */
  | "when_needed"
  /**
   * For every model except streaming ones, restricted to the languages
   * the person speaks.
   */
  | "always";

/** How a transcription's language was chosen. */
export type LanguageSource =
  /**
   * The person picked it, or it is the only language of theirs the model
   * supports.
   */
  | "selected"
  /** The model decides: its own detection, or its only language. */
  | "model"
  /** Noru's detector picked it. */
  | "detected"
  /**
   * Noru had to pick without detecting (too little speech, detection
   * failed or unavailable, or Auto can't work for these languages).
   */
  | "fallback";

/**
 * What the language picker shows: the language a transcription will run in,
 * or Auto when it's decided per transcription. Derived from [`plan`], so it
 * can't disagree with what transcription does.
 */
export type LanguageStatus =
  /** The language they picked. */
  | { kind: "selected"; language: string }
  /** Decided per transcription: the model's own detection, or Noru's. */
  | { kind: "auto" }
  /**
   * Auto needs Noru's detector, which isn't downloaded; `fallback` (the
   * first preferred language) is used until it is.
   */
  | { kind: "detector_missing"; fallback: string }
  /** Auto can't work here; `language` is used instead. */
  | { kind: "auto_unavailable"; language: string; reason: AutoUnavailableReason };

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

/** A macOS privacy permission Noru asks for during onboarding. */
export type MacPermission = "accessibility" | "microphone";

export type ModelInfo = {
  id: string;
  name: string;
  description: string;
  filename: string;
  source: ModelSource;
  size_mb: number;
  is_downloaded: boolean;
  is_downloading: boolean;
  partial_size: number;
  accuracy_score: number;
  speed_score: number;
  supports_translation: boolean;
  is_recommended: boolean;
  supported_languages: string[];
  supports_language_selection: boolean;
  is_custom: boolean;
  supports_streaming: boolean;
  supports_language_detection: boolean;
};

export type ModelLoadStatus = {
  is_loaded: boolean;
  current_model: string | null;
};

/**
 * Where a model comes from and how Noru obtains it — the routing discriminant
 * for downloading and on-disk resolution.
 */
export type ModelSource =
  /** Direct HTTP download from a URL (current Noru mirror hosting). */
  | {
      Url: {
        url: string;
        /** Expected SHA-256 for integrity verification; `None` skips it. */
        sha256: string | null;
      };
    }
  /**
   * A file inside a Hugging Face Hub repo, fetched via `HubClient` into the shared
   * HF cache (so other tools reuse it). The file within the repo is
   * [`ModelInfo::filename`].
   */
  | { HuggingFace: { repo_id: string; revision: string } }
  /**
   * Already present on disk — a user-provided custom model, or one discovered
   * in a shared cache. Nothing to download.
   */
  | "Local";

export type ModelUnloadTimeout =
  | "never"
  | "immediately"
  | "min2"
  | "min5"
  | "min10"
  | "min15"
  | "hour1"
  | "sec15";

export type Notice = {
  code: NoticeCode;
  level: NoticeLevel;
  source: NoticeSource;
  detail: string | null;
};

export type NoticeCode =
  | "TranscriptionFailed"
  | "PasteFailed"
  | "PasteBlockedElevated"
  | "NoMicrophone"
  | "MicrophoneSilent"
  | "MicPermissionDenied"
  | "RecordingFailed"
  | "ModelLoadFailed"
  | "NoModelSelected"
  | "PostProcessFailed"
  | "FileTranscriptionFailed"
  | "FilePostProcessFailed";

export type NoticeLevel = "error" | "warning";

export type NoticeSource = "dictation" | "file" | "model";

export type NoticesChanged = {
  /** Every active notice, newest first. */
  notices: Notice[];
  /** `None` when a notice was cleared. */
  raised: Notice | null;
};

export type OverlayPosition = "top" | "bottom";

/**
 * Which recording overlay to display. `Minimal` and `Live` share one base
 * (the pill); `Live` grows into the panel that shows live transcription text.
 * `None` hides the overlay entirely. Decoupled from whether the model runs in
 * streaming mode (that is driven purely by model capability).
 */
export type OverlayStyle = "none" | "minimal" | "live";

export type PaginatedHistory = {
  entries: HistoryEntry[];
  has_more: boolean;
};

export type PasteMethod =
  | "ctrl_v"
  | "direct"
  | "none"
  | "shift_insert"
  | "ctrl_shift_v"
  | "external_script";

export type PermissionAccess = "allowed" | "denied" | "unknown";

/**
 * Request format a post-processing endpoint speaks. Built-in providers have a
 * fixed format; only the custom provider lets the user change it.
 */
export type PostProcessApiFormat =
  /** OpenAI-compatible Chat Completions (`/chat/completions`) */
  | "openai"
  /** Anthropic Messages (`/messages`) */
  | "anthropic";

export type PostProcessProvider = {
  id: string;
  label: string;
  base_url: string;
  allow_base_url_edit?: boolean;
  models_endpoint?: string | null;
  supports_structured_output?: boolean;
  api_format?: PostProcessApiFormat;
};

/** Recording phase events for windows that follow along (onboarding's Try it). */
export type RecordingPhase =
  /** Recording began. */
  | "started"
  /**
   * The key came up before the hold threshold (or the binding toggles):
   * recording stays on until the next press.
   */
  | "locked"
  /** Recording ended; transcription follows. */
  | "stopped"
  /** The session was cancelled. */
  | "cancelled";

export type RecordingRetentionPeriod =
  | "never"
  | "preserve_limit"
  | "days3"
  | "weeks2"
  | "months3";

export type RecordingStateEvent = {
  phase: RecordingPhase;
};

/** A retired ONNX model found on disk. */
export type RetiredModel = {
  id: string;
  name: string;
  size_mb: number;
  replacement_repo: string;
};

export type SecretMap = { [key in string]: string };

export type SecureInputStatus = {
  /** Secure input is currently enabled (live check) */
  enabled: boolean;
  /**
   * Enabled continuously long enough to be considered stuck (not just a
   * password field gaining momentary focus)
   */
  sustained: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Carbon fallback registrations are currently active */
  fallback_active: boolean;
  /** Binding ids shadow-registered with identical semantics */
  covered_bindings: string[];
  /** Side-specific binding ids widened to match either side while shadowed */
  degraded_bindings: string[];
  /** Binding ids that cannot fire at all (e.g. fn+key, registration failure) */
  uncovered_bindings: string[];
  /**
   * The user tried to record a shortcut while secure input was active.
   * Treated as user impact even when every binding is covered, so the
   * warning banner appears and explains why recording refused.
   */
  recorder_blocked: boolean;
};

/** How the transcribe shortcut's key events drive a recording. */
export type ShortcutActivation =
  /** Press to start, press again to stop. */
  | "toggle"
  /** Hold to record, release to stop. */
  | "push_to_talk"
  /**
   * Hold to record and release to stop, or tap to keep recording until the
   * next press. Which one it was is decided by how long the key was held
   * (`hold_threshold_ms`).
   */
  | "hold_or_toggle";

export type ShortcutBinding = {
  id: string;
  name: string;
  description: string;
  default_binding: string;
  current_binding: string;
};

export type SoundTheme = "marimba" | "pop" | "custom";

/** Phase of the streaming overlay card, emitted to drive its UI state. */
export type StreamPhase =
  /**
   * Receiving audio or live text, or waiting for the stream to begin.
   * The core does not emit this phase: the web UI starts in it, and the core
   * only emits the changes away from it.
   */
  | "listening"
  /** Finalizing or post-processing — show a spinner. */
  | "working";

/** Emitted to switch the streaming overlay to a working spinner. */
export type StreamPhaseEvent = {
  phase: StreamPhase;
  /** Present only when `phase` is `Working`. */
  kind?: StreamWorkKind | null;
};

/**
 * Live transcription snapshot emitted to the overlay during a streaming run.
 * `committed` is the append-only, flicker-free prefix; `tentative` is the
 * volatile suffix the model may still rewrite.
 */
export type StreamTextEvent = {
  committed: string;
  tentative: string;
};

/** Semantic kind of "working" phase, used to localize the spinner label. */
export type StreamWorkKind = "transcribing" | "polishing";

/**
 * UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`
 * and `Dark` force one of the two palettes Noru already ships.
 */
export type Theme = "system" | "light" | "dark";

export type TranscribeAcceleratorSetting = "auto" | "cpu" | "gpu";

/** Emitted when a dictation finishes (not on cancel); onboarding uses it to measure speed. */
export type TranscriptionCompleteEvent = {
  outcome: TranscriptionOutcome;
  audio_seconds: number;
  wait_seconds: number;
};

/** A background transcription of one History entry. */
export type TranscriptionJob = {
  entry_id: number;
  status: TranscriptionJobStatus;
};

export type TranscriptionJobStatus =
  /** Waiting behind another job. */
  | { state: "queued" }
  /** `percent` of the audio is transcribed. */
  | { state: "running"; percent: number }
  /** The entry has its new text, or the job was cancelled. */
  | { state: "finished" }
  | { state: "failed"; error: string };

/** How a dictation ended. */
export type TranscriptionOutcome =
  /** The text was typed. */
  | "typed"
  /** Nothing was heard, so nothing was typed. */
  | "empty"
  /** The microphone sent only digital silence (e.g. muted). */
  | "silent"
  /** Transcribing or pasting failed. */
  | "failed";

export type TypingTool = "auto" | "wtype" | "kwtype" | "dotool" | "ydotool" | "xdotool";

export type VadBackend = "silero" | "earshot";

export type WindowsMicrophonePermissionStatus = {
  supported: boolean;
  overall_access: PermissionAccess;
  device_access: PermissionAccess;
  app_access: PermissionAccess;
  desktop_app_access: PermissionAccess;
};

// The core's failure value becomes an "error" result; a script error (the page or the IPC layer
// itself failing) is thrown on.
async function settle<T, E>(call: Promise<T>): Promise<CommandResult<T, E>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as E };
  }
}

function typedEvent<T>(name: string): TypedEvent<T> {
  const on = (target: WindowHandle): EventOperations<T> => ({
    listen: (handler) => target.listen<T>(name, handler),
    once: (handler) => target.once<T>(name, handler),
    emit: async (payload) => {
      await target.emit(name, payload);
    },
  });
  return Object.assign(on, on({ listen, once, emit }));
}
