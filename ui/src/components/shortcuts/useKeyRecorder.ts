// Records a new key chord for one binding. With the core's low-level hook ("zalto_keys") the
// core reports each key state; otherwise the page reads its own key events while every global
// shortcut is suspended, so that pressing the chord fires no action. Whatever the ending
// (commit, cancel, hidden page, teardown), the core is released from recording mode or gets its
// shortcuts back.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import type { CommandResult } from "../../bindings";
import i18n from "../../i18n";
import { listen } from "../../ipc";
import type { UnlistenFn } from "../../ipc";
import { errorText, isRecord } from "../../stores/guards";
import { useNoticesStore } from "../../stores/notices";
import { useSettingsStore } from "../../stores/settings";
import { chordText, keyName } from "./keyNames";

export type KeyRecorderOptions = {
  // Called after every finish: a commit or a cancel.
  onDone?: () => void;
  // Stores nothing and leaves the core alone (previews); always reads the window's keys.
  inert?: boolean;
  escapeCancels?: boolean;
};

export type KeyRecorder = {
  capturing: boolean;
  partial: string;
  // Answers false when a recording is already running or the core refused to record.
  start: () => Promise<boolean>;
  cancel: () => void;
};

export const keyRecordingEvent = "zalto-keys-event";

type Session = {
  kind: "zalto_keys" | "window_keys";
  inert: boolean;
  // While the core has not yet answered `start_zalto_keys_recording`.
  starting: boolean;
  released: boolean;
  committed: boolean;
  lastFull: string;
  lastModifiersOnly: string;
  held: Set<string>;
  pressed: string[];
  cleanups: (() => void)[];
};

function showFailure(error: unknown): void {
  useNoticesStore
    .getState()
    .notify({ title: i18n.t("settings.general.shortcut.errors.set", { error: errorText(error) }) });
}

function logged(what: string, send: () => Promise<CommandResult<null, string>>): void {
  send().then(
    (result) => {
      if (result.status === "error") console.error(`Failed to ${what}:`, result.error);
    },
    (error: unknown) => console.error(`Failed to ${what}:`, error),
  );
}

function releaseCore(session: Session): void {
  if (session.inert) return;
  if (session.kind === "zalto_keys") logged("stop key recording", commands.stopZaltoKeysRecording);
  else logged("resume bindings", commands.resumeAllBindings);
}

type KeyEvent = { hotkey_string: string; is_key_down: boolean; key: string | null; modifiers: unknown[] };

function isKeyEvent(payload: unknown): payload is KeyEvent {
  return (
    isRecord(payload) &&
    typeof payload.hotkey_string === "string" &&
    typeof payload.is_key_down === "boolean" &&
    (payload.key === null || payload.key === undefined || typeof payload.key === "string") &&
    (payload.modifiers === undefined || Array.isArray(payload.modifiers))
  );
}

export function useKeyRecorder(bindingId: string, options: KeyRecorderOptions = {}): KeyRecorder {
  const { inert = false, escapeCancels = false } = options;
  const [capturing, setCapturing] = useState(false);
  const [partial, setPartial] = useState("");
  const sessionRef = useRef<Session | null>(null);
  const onDoneRef = useRef(options.onDone);
  useEffect(() => {
    onDoneRef.current = options.onDone;
  });

  // Ends `session` if it is still the current one.
  const end = useCallback((session: Session, notify: boolean) => {
    if (sessionRef.current !== session) return;
    sessionRef.current = null;
    session.released = true;
    for (const cleanup of session.cleanups.splice(0)) cleanup();
    // A recording that the core has not confirmed yet is stopped once it answers.
    if (!session.starting) releaseCore(session);
    if (notify) {
      setCapturing(false);
      setPartial("");
      onDoneRef.current?.();
    }
  }, []);

  const commit = useCallback(
    async (session: Session, chord: string) => {
      if (session.committed) return;
      session.committed = true;
      if (!session.inert) {
        try {
          await useSettingsStore.getState().updateBinding(bindingId, chord);
        } catch (error) {
          showFailure(error);
        }
      }
      end(session, true);
    },
    [bindingId, end],
  );

  const cancel = useCallback(() => {
    const session = sessionRef.current;
    if (session) end(session, true);
  }, [end]);

  const onCoreKey = useCallback(
    (session: Session, payload: unknown) => {
      if (session.committed || session.released || !isKeyEvent(payload)) return;
      const { hotkey_string: hotkey, is_key_down: down, key } = payload;
      const modifiers = payload.modifiers ?? [];
      if (down) {
        if (hotkey === "") return;
        if (key) session.lastFull = hotkey;
        else session.lastModifiersOnly = hotkey;
        setPartial(hotkey);
      } else if (key) {
        const chord = session.lastFull || hotkey;
        if (chord !== "") void commit(session, chord);
      } else if (modifiers.length === 0 && session.lastFull === "" && session.lastModifiersOnly !== "") {
        void commit(session, session.lastModifiersOnly);
      }
    },
    [commit],
  );

  const listenToWindow = useCallback(
    (session: Session) => {
      const onKeyDown = (event: KeyboardEvent) => {
        if (session.committed) return;
        if (escapeCancels && event.key === "Escape") return;
        event.preventDefault();
        const name = keyName(event);
        session.held.add(name);
        if (!session.pressed.includes(name)) session.pressed.push(name);
        setPartial(session.pressed.join("+"));
      };
      const onKeyUp = (event: KeyboardEvent) => {
        if (session.committed) return;
        event.preventDefault();
        session.held.delete(keyName(event));
        if (session.held.size > 0 || session.pressed.length === 0) return;
        void commit(session, chordText(session.pressed));
      };
      window.addEventListener("keydown", onKeyDown);
      window.addEventListener("keyup", onKeyUp);
      // The page's keys stop reaching it once the window is no longer in front.
      const onBlur = () => end(session, true);
      window.addEventListener("blur", onBlur);
      session.cleanups.push(() => {
        window.removeEventListener("keydown", onKeyDown);
        window.removeEventListener("keyup", onKeyUp);
        window.removeEventListener("blur", onBlur);
      });
    },
    [commit, end, escapeCancels],
  );

  const start = useCallback(async (): Promise<boolean> => {
    if (sessionRef.current) return false;
    const zalto =
      !inert && useSettingsStore.getState().settings?.keyboard_implementation === "zalto_keys";
    const session: Session = {
      kind: zalto ? "zalto_keys" : "window_keys",
      inert,
      starting: zalto,
      released: false,
      committed: false,
      lastFull: "",
      lastModifiersOnly: "",
      held: new Set(),
      pressed: [],
      cleanups: [],
    };
    sessionRef.current = session;

    // A hidden page cannot take keys; the core ends its own recording mode then, too.
    const onVisibility = () => {
      if (document.visibilityState === "hidden") end(session, true);
    };
    document.addEventListener("visibilitychange", onVisibility);
    session.cleanups.push(() => document.removeEventListener("visibilitychange", onVisibility));
    if (escapeCancels) {
      const onEscape = (event: KeyboardEvent) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        end(session, true);
      };
      window.addEventListener("keydown", onEscape, { capture: true });
      session.cleanups.push(() => window.removeEventListener("keydown", onEscape, { capture: true }));
    }

    if (zalto) {
      // Listening starts before the recording, so that no early key is missed.
      let unlisten: UnlistenFn | null = null;
      session.cleanups.push(() => {
        if (unlisten) void unlisten();
        unlisten = null;
      });
      try {
        const stop = await listen<unknown>(keyRecordingEvent, ({ payload }) => onCoreKey(session, payload));
        if (session.released) void stop();
        else unlisten = stop;
      } catch (error) {
        console.error("Failed to listen to key events:", error);
      }
      let failure: unknown = null;
      let refused = false;
      try {
        const result = await commands.startZaltoKeysRecording(bindingId);
        if (result.status === "error") {
          refused = true;
          failure = result.error;
        }
      } catch (error) {
        refused = true;
        failure = error;
      }
      if (refused) {
        // Still marked as starting, so nothing is released: the core never began recording.
        end(session, false);
        showFailure(failure);
        return false;
      }
      session.starting = false;
      if (session.released) {
        // Ended while the core was still starting: it is recording now, so stop it.
        releaseCore(session);
        return false;
      }
    } else {
      if (!inert) logged("suspend bindings", commands.suspendAllBindings);
      listenToWindow(session);
    }
    setPartial("");
    setCapturing(true);
    return true;
  }, [bindingId, end, escapeCancels, inert, listenToWindow, onCoreKey]);

  // Leaving the screen mid-recording must not leave the core recording or its shortcuts off.
  useEffect(
    () => () => {
      const session = sessionRef.current;
      if (session) end(session, false);
    },
    [end],
  );

  return { capturing, partial, start, cancel };
}
