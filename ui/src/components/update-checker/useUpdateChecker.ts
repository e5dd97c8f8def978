// The footer's update status: checks when update checks are on and the core asks for one,
// downloads and installs on request, and restarts the program afterwards.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import { addresses } from "../../config/addresses";
import { listen, os, shellProcess, updater, type UnlistenFn } from "../../ipc";
import { useSettingsStore } from "../../stores/settings";
import { downloadStep, installerLink, type DownloadCounters, type UpdateStatus } from "./updateStatus";

const upToDateMs = 3000;

export type UpdateChecker = UpdateStatus & {
  link: string;
  portableOpen: boolean;
  press: () => void;
  closePortable: () => void;
};

export function useUpdateChecker(): UpdateChecker {
  const ready = useSettingsStore(
    (s) => !s.isLoading && s.settings !== null && s.updateChecksLocked !== null,
  );
  const enabled = useSettingsStore(
    (s) => s.settings?.update_checks_enabled === true && s.updateChecksLocked === false,
  );
  const active = ready && enabled;

  const [checking, setChecking] = useState(false);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [upToDateShown, setUpToDateShown] = useState(false);
  const [portableOpen, setPortableOpen] = useState(false);
  const [link, setLink] = useState<string>(addresses.latestRelease);

  const activeRef = useRef(active);
  activeRef.current = active;
  const checkingRef = useRef(false);
  const manualRef = useRef(false);
  // Bumped whenever checks are switched off, so a check still under way then is not heard.
  const periodRef = useRef(0);
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const countersRef = useRef<DownloadCounters>({ received: 0, total: 0 });

  const check = useCallback(async () => {
    if (!activeRef.current || checkingRef.current) return;
    const period = periodRef.current;
    checkingRef.current = true;
    setChecking(true);
    try {
      const update = await updater.check();
      if (period !== periodRef.current) return;
      if (update) {
        setUpdateAvailable(true);
        setUpToDateShown(false);
        setLink(installerLink(update.rawJson, os.platform(), os.arch()));
      } else {
        setUpdateAvailable(false);
        if (manualRef.current) {
          setUpToDateShown(true);
          clearTimeout(timerRef.current);
          timerRef.current = setTimeout(() => setUpToDateShown(false), upToDateMs);
        }
      }
    } catch (error) {
      if (period === periodRef.current) console.error("Failed to check for updates:", error);
    } finally {
      if (period === periodRef.current) {
        checkingRef.current = false;
        manualRef.current = false;
        setChecking(false);
      }
    }
  }, []);

  const manualCheck = useCallback(() => {
    if (!activeRef.current) return;
    manualRef.current = true;
    void check();
  }, [check]);

  useEffect(() => {
    if (!active) return;
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    void check();
    listen("check-for-updates", manualCheck).then(
      (remove) => {
        if (gone) void remove();
        else unlisten = remove;
      },
      (error) => console.error("Failed to listen for update checks:", error),
    );
    return () => {
      gone = true;
      void unlisten?.();
      periodRef.current += 1;
      checkingRef.current = false;
      manualRef.current = false;
      clearTimeout(timerRef.current);
      setChecking(false);
      setUpdateAvailable(false);
      setUpToDateShown(false);
    };
  }, [active, check, manualCheck]);

  useEffect(() => () => clearTimeout(timerRef.current), []);

  const install = useCallback(async () => {
    if (!activeRef.current) return;
    let portable: boolean;
    try {
      portable = await commands.isPortable();
    } catch (error) {
      console.error("Failed to install update:", error);
      return;
    }
    if (portable) {
      setPortableOpen(true);
      return;
    }
    setInstalling(true);
    setProgress(0);
    countersRef.current = { received: 0, total: 0 };
    try {
      const update = await updater.check();
      if (!update) {
        console.warn("No update available during install attempt");
        return;
      }
      await update.downloadAndInstall((event) => {
        const step = downloadStep(countersRef.current, event);
        if (!step) return;
        countersRef.current = step.counters;
        setProgress(step.progress);
      });
      await shellProcess.relaunch();
    } catch (error) {
      console.error("Failed to install update:", error);
    } finally {
      setInstalling(false);
      setProgress(0);
      countersRef.current = { received: 0, total: 0 };
    }
  }, []);

  const press = useCallback(() => {
    if (updateAvailable) void install();
    else manualCheck();
  }, [updateAvailable, install, manualCheck]);

  const closePortable = useCallback(() => setPortableOpen(false), []);

  return {
    enabled: active,
    checking,
    updateAvailable,
    installing,
    progress,
    upToDateShown,
    link,
    portableOpen,
    press,
    closePortable,
  };
}
