// Generated from the command table and the typed events by tools/gen_bindings. Do not edit:
// `make bindings` writes it again, and a test fails while the two differ.

import { emit, invoke, listen, once } from "./ipc.js";
import type { EventHandler, UnlistenFn, WindowHandle } from "./ipc.js";

// The answer of a command that may fail: its value, or the core's failure value.
export type CommandResult<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

export const commands = {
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
  historyUpdatePayload: typedEvent<unknown>("history-update-payload"),
  noticesChanged: typedEvent<unknown>("notices-changed"),
  recordingStateEvent: typedEvent<unknown>("recording-state-event"),
  streamPhaseEvent: typedEvent<unknown>("stream-phase-event"),
  streamTextEvent: typedEvent<unknown>("stream-text-event"),
  transcriptionCompleteEvent: typedEvent<unknown>("transcription-complete-event"),
  transcriptionJob: typedEvent<unknown>("transcription-job"),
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
