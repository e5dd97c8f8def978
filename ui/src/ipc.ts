// The web UI's road to the core: the shell's invoke and event operations, typed. Screens call
// the program's commands through `commands` and listen to the typed events through `events`
// (bindings.ts, generated over these); the untyped operations here serve every other event.

import type * as Bridge from "./bridge.js";
import type { EventHandler, UnlistenFn } from "./bridge.js";

export type { EventHandler, EventRecord, UnlistenFn } from "./bridge.js";

// The page server serves the bridge beside every page; the UI's build leaves it to the page.
const bridgeUrl = "/__noru/bridge.js";
const bridge: typeof Bridge = await import(/* @vite-ignore */ bridgeUrl);

export type InvokeArgs = Record<string, unknown>;

// Resolves to the command's JSON answer; rejects with the core's failure value, or with a
// script error when the page or the IPC layer itself fails.
export function invoke<T>(command: string, args: InvokeArgs = {}): Promise<T> {
  return bridge.invoke<T>(command, args);
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge.listen<T>(event, handler);
}

// The registration is removed when the first event arrives, before the handler runs.
export function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge.once<T>(event, handler);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge.emit(event, payload);
}

export async function emitTo(
  target: string | { label: string },
  event: string,
  payload?: unknown,
): Promise<void> {
  await bridge.emitTo(target, event, payload);
}

// A window's own listening and emitting (the current window has them).
export type WindowHandle = {
  listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<unknown>;
};

export const getCurrentWindow: () => WindowHandle & Bridge.BridgeWindow = bridge.getCurrentWindow;
