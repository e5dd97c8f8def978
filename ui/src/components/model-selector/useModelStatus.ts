// The active model's status as the selector shows it: asked of the core whenever the current
// model changes, then followed through the core's model events.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import { listen } from "../../ipc";
import type { EventHandler, UnlistenFn } from "../../ipc";
import { useModelStore } from "../../stores/models";
import { hasActiveJobs } from "../../stores/transcriptionJobs";

export type ModelStatus = "none" | "unloaded" | "loading" | "ready" | "error";

export const AUTO_SWITCH_DELAY_MS = 500;
const LANGUAGE_DETECTOR_ID = "language-detector";

type ModelStateEvent = { event_type?: unknown; error?: unknown };

// Registers `handler` for the life of the calling component; a registration that resolves after
// unmount is removed at once.
function useEvent<T>(event: string, handler: EventHandler<T>) {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let gone = false;
    listen<T>(event, (record) => latest.current(record))
      .then((off) => {
        if (gone) void off();
        else unlisten = off;
      })
      .catch((error: unknown) => console.error(`Failed to listen to ${event}:`, error));
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, [event]);
}

export function useModelStatus() {
  const currentModel = useModelStore((state) => state.currentModel);
  const [status, setStatus] = useState<ModelStatus>("unloaded");
  const [errorText, setErrorText] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (currentModel === "") {
      setStatus("none");
      return;
    }
    let stale = false;
    commands
      .getTranscriptionModelStatus()
      .then((result) => {
        if (stale || result.status !== "ok") return;
        setStatus(result.data === currentModel ? "ready" : "unloaded");
      })
      .catch(() => {
        if (stale) return;
        setStatus("error");
        setErrorText("Failed to check model status");
      });
    return () => {
      stale = true;
    };
  }, [currentModel]);

  useEvent<ModelStateEvent>("model-state-changed", ({ payload }) => {
    switch (payload?.event_type) {
      case "loading_started":
        setStatus("loading");
        setErrorText(null);
        break;
      case "loading_completed":
        setStatus("ready");
        setErrorText(null);
        setPending(null);
        break;
      case "loading_failed":
        setStatus("error");
        setErrorText(typeof payload.error === "string" && payload.error ? payload.error : "Failed to load model");
        setPending(null);
        break;
      case "unloaded":
        setStatus("unloaded");
        setErrorText(null);
        break;
    }
  });

  // A finished download becomes the active model unless the user is busy: checked again when
  // the delay has passed, since a recording or a History job may have started meanwhile.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const running = timers.current;
    return () => {
      for (const timer of running) clearTimeout(timer);
      running.clear();
    };
  }, []);
  useEvent<unknown>("model-download-complete", ({ payload }) => {
    if (typeof payload !== "string" || payload === LANGUAGE_DETECTOR_ID) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      void (async () => {
        try {
          if ((await commands.isRecording()) || hasActiveJobs()) return;
          setPending(payload);
          setErrorText(null);
          setOpen(false);
          if (!(await useModelStore.getState().selectModel(payload))) setPending(null);
        } catch {
          // The switch is a convenience: the model stays in the list to pick by hand.
        }
      })();
    }, AUTO_SWITCH_DELAY_MS);
    timers.current.add(timer);
  });

  const switchTo = useCallback(async (modelId: string) => {
    if (hasActiveJobs()) return;
    setPending(modelId);
    setErrorText(null);
    setOpen(false);
    if (!(await useModelStore.getState().selectModel(modelId))) {
      setPending(null);
      setStatus("error");
      setErrorText("Failed to switch model");
    }
  }, []);

  return { status, errorText, pending, open, setOpen, switchTo, displayedModel: pending ?? currentModel };
}
