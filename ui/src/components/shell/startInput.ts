// Shortcuts and simulated text input start once per page, when the user first reaches the main
// view.
import { commands } from "../../bindings";
import { useSettingsStore } from "../../stores/settings";

export function startInput(): void {
  void Promise.all([commands.initializeTextInput(), commands.initializeShortcuts()]).catch(
    (error: unknown) => console.warn("Failed to initialize:", error),
  );
  const { refreshAudioDevices, refreshOutputDevices } = useSettingsStore.getState();
  void refreshAudioDevices();
  void refreshOutputDevices();
}
