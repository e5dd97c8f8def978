// The microphone permission as the onboarding asks for it: one check when shown, then, once the
// user was sent to the system settings, a poll every second and rechecks when the window is
// focused again.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import i18n from "../../i18n";
import { getCurrentWindow } from "../../ipc";
import { notify } from "../../stores/notices";
import { useSettingsStore } from "../../stores/settings";

export type MicrophoneState = "checking" | "needed" | "waiting" | "granted";

export type PermissionCheck = {
  microphone: MicrophoneState;
  // The first check found the microphone blocked.
  needed: boolean;
  microphoneAsked: boolean;
  checked: boolean;
  allGranted: boolean;
  allow: () => void;
};

export const pollIntervalMs = 1_000;
export const recheckAfterMs = 15_000;
const maxPollFailures = 3;

async function isMicrophoneUsable(): Promise<boolean> {
  const status = await commands.getWindowsMicrophonePermissionStatus();
  return !status.supported || status.overall_access !== "denied";
}

function refreshDevices(): void {
  const settings = useSettingsStore.getState();
  void settings.refreshAudioDevices();
  void settings.refreshOutputDevices();
}

// `active` false stops a running poll (the flow has moved to another step).
export function usePermissionCheck(preview: boolean, active = true): PermissionCheck {
  const [microphone, setMicrophoneState] = useState<MicrophoneState>("checking");
  const [needed, setNeeded] = useState(false);
  const [microphoneAsked, setMicrophoneAsked] = useState(false);
  const current = useRef<MicrophoneState>("checking");
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const failures = useRef(0);
  const mounted = useRef(true);

  const setMicrophone = useCallback((state: MicrophoneState) => {
    current.current = state;
    setMicrophoneState(state);
  }, []);

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const grant = useCallback(() => {
    setMicrophone("granted");
    refreshDevices();
  }, [setMicrophone]);

  useEffect(() => {
    mounted.current = true;
    if (preview) {
      setMicrophone("needed");
      setNeeded(true);
      return () => {
        mounted.current = false;
      };
    }
    isMicrophoneUsable().then(
      (usable) => {
        if (!mounted.current) return;
        if (usable) {
          grant();
        } else {
          setMicrophone("needed");
          setNeeded(true);
        }
      },
      (error: unknown) => {
        console.warn("Failed to check Windows microphone permissions:", error);
        if (mounted.current) grant();
      },
    );
    return () => {
      mounted.current = false;
      stopPolling();
    };
  }, [preview, grant, setMicrophone, stopPolling]);

  useEffect(() => {
    if (!active) stopPolling();
  }, [active, stopPolling]);

  const startPolling = useCallback(() => {
    stopPolling();
    failures.current = 0;
    const timer = setInterval(() => {
      isMicrophoneUsable().then(
        (usable) => {
          if (!mounted.current || poll.current !== timer) return;
          failures.current = 0;
          if (!usable) return;
          stopPolling();
          grant();
        },
        (error: unknown) => {
          if (!mounted.current || poll.current !== timer) return;
          console.error("Error checking permissions:", error);
          failures.current += 1;
          if (failures.current < maxPollFailures) return;
          stopPolling();
          notify({ title: i18n.t("onboarding.permissions.errors.checkFailed") });
        },
      );
    }, pollIntervalMs);
    poll.current = timer;
  }, [grant, stopPolling]);

  // A late answer cannot undo `granted`: only a microphone still waiting changes.
  const recheck = useCallback(() => {
    isMicrophoneUsable().then(
      (usable) => {
        if (!mounted.current || current.current !== "waiting") return;
        if (usable) {
          stopPolling();
          grant();
        } else {
          setMicrophone("needed");
        }
      },
      (error: unknown) => console.warn("Failed to recheck permissions:", error),
    );
  }, [grant, setMicrophone, stopPolling]);

  const isWaiting = microphone === "waiting" && !preview;
  useEffect(() => {
    if (!isWaiting) return;
    const later = setTimeout(() => {
      if (document.hasFocus()) recheck();
    }, recheckAfterMs);
    let unlisten: (() => void) | undefined;
    let live = true;
    void getCurrentWindow()
      .onFocusChanged(({ payload }) => {
        if (payload) recheck();
      })
      .then(
        (stop) => {
          if (live) unlisten = stop;
          else stop();
        },
        (error: unknown) => console.warn("Failed to listen to window focus:", error),
      );
    return () => {
      live = false;
      clearTimeout(later);
      unlisten?.();
    };
  }, [isWaiting, recheck]);

  const allow = useCallback(() => {
    if (preview) return;
    // Only a thrown failure is reported: the settings page may open without saying so.
    commands.openMicrophonePrivacySettings().catch((error: unknown) => {
      console.error("Failed to request microphone permission:", error);
      notify({ title: i18n.t("onboarding.permissions.errors.requestFailed") });
    });
    setMicrophoneAsked(true);
    setMicrophone("waiting");
    startPolling();
  }, [preview, setMicrophone, startPolling]);

  return {
    microphone,
    needed,
    microphoneAsked,
    checked: microphone !== "checking",
    allGranted: microphone === "granted",
    allow,
  };
}
