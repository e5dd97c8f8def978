// The web UI's road to the core: the shell's invoke and event operations, typed. Screens call
// the program's commands through `commands` and listen to the typed events through `events`
// (bindings.ts, generated over these); the untyped operations here serve every other event.

// The page server serves the bridge beside every page: the build leaves it out of the bundle,
// and the unit tests put a scripted one in its place (src/testing/bridge.ts).
import * as bridge from "/__noru/bridge.js";
import type { BridgeWindow, EventHandler, UnlistenFn } from "/__noru/bridge.js";

export type {
  DragDropPayload,
  EventHandler,
  EventRecord,
  UnlistenFn,
  Update,
} from "/__noru/bridge.js";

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

export const getCurrentWindow: () => WindowHandle & BridgeWindow = bridge.getCurrentWindow;

// The shell's own operations that the screens use, each reached only through this module.
export const getCurrentWebview = bridge.getCurrentWebview;
export const convertFileSrc = bridge.convertFileSrc;
export const app = bridge.app;
export const updater = bridge.updater;
export const shellProcess = bridge.process;
export const dialog = bridge.dialog;
export const os = bridge.os;
export const opener = bridge.opener;
export const fs = bridge.fs;
