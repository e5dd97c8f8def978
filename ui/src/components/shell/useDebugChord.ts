// Ctrl or Cmd with Shift+D switches debug mode, on every screen.
import { useEffect } from "react";
import { useSettingsStore } from "../../stores/settings";

export function isDebugChord(
  event: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "metaKey">,
) {
  return (
    event.shiftKey && (event.ctrlKey || event.metaKey) && (event.key === "d" || event.key === "D")
  );
}

export function useDebugChord(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDebugChord(event)) return;
      event.preventDefault();
      const { settings, updateSetting } = useSettingsStore.getState();
      void updateSetting("debug_mode", !(settings?.debug_mode ?? false));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}
