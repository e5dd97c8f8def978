// A scripted stand-in for the shell's bridge module in the unit tests (vite.config.ts puts it in
// the place of /__noru/bridge.js). Commands answer what a test scripted, every call is recorded
// with its exact argument object, and a test fires events, drops and focus changes itself.

import type {
  BridgeWebview,
  BridgeWindow,
  DragDropPayload,
  EventHandler,
  EventRecord,
  Update,
} from "/__noru/bridge.js";

export type Call = { cmd: string; args: Record<string, unknown> };
// Returns (or resolves to) the command's answer; throwing (or rejecting) is the command's failure
// value, which reaches the page as the bridge's rejection.
export type Script = (args: Record<string, unknown>) => unknown;

type Listener = { id: number; event: string; handler: EventHandler<unknown>; isOnce: boolean };

const scripts = new Map<string, Script>();
const listeners = new Set<Listener>();
const dropHandlers = new Set<EventHandler<DragDropPayload>>();
const focusHandlers = new Set<EventHandler<boolean>>();
let nextListenerId = 1;

/** Every invoke the page made, in order. */
export const calls: Call[] = [];
/** Every emit the page made: the event name and its payload, with the target label of an emitTo. */
export const emitted: { event: string; payload: unknown; target?: string }[] = [];

export const shell = {
  platform: "windows",
  arch: "x86_64",
  locale: "en-US" as string | null,
  version: "4.1.1" as string | Error,
  update: null as Update | null | Error,
  openResult: null as string | string[] | null,
  openedUrls: [] as string[],
  openedPaths: [] as string[],
  relaunched: 0,
  files: new Map<string, Uint8Array>(),
};

export function resetBridge(): void {
  scripts.clear();
  listeners.clear();
  dropHandlers.clear();
  focusHandlers.clear();
  calls.length = 0;
  emitted.length = 0;
  Object.assign(shell, {
    platform: "windows",
    arch: "x86_64",
    locale: "en-US",
    version: "4.1.1",
    update: null,
    openResult: null,
    openedUrls: [],
    openedPaths: [],
    relaunched: 0,
    files: new Map(),
  });
}

/** Scripts `cmd`: a function of the arguments, or the value it always answers. */
export function answer(cmd: string, script: Script | unknown): void {
  scripts.set(cmd, typeof script === "function" ? (script as Script) : () => script);
}

/** Scripts `cmd` to fail with the core's failure value (a plain text for this program). */
export function refuse(cmd: string, error: unknown): void {
  scripts.set(cmd, () => Promise.reject(error));
}

/** Scripts several commands at once. */
export function answerAll(answers: Record<string, unknown>): void {
  for (const [cmd, script] of Object.entries(answers)) answer(cmd, script);
}

/** The argument objects of every call of `cmd`, in order. */
export function callsOf(cmd: string): Record<string, unknown>[] {
  return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

/** Delivers an event to every page listener of that name, as the core's emit would. */
export function fire(event: string, payload?: unknown): void {
  let id = 0;
  for (const listener of [...listeners]) {
    if (listener.event !== event) continue;
    if (listener.isOnce) listeners.delete(listener);
    const record: EventRecord<unknown> = { event, id: ++id, payload };
    listener.handler(record);
  }
}

/** How many handlers listen to `event` now. */
export function listenerCount(event: string): number {
  return [...listeners].filter((listener) => listener.event === event).length;
}

/** A drag-and-drop event of the current web view. */
export function drag(type: DragDropPayload["type"], paths: string[] = []): void {
  const payload: DragDropPayload = { type, paths, position: { x: 10, y: 10 } };
  for (const handler of [...dropHandlers]) handler({ event: "drag-drop", id: 0, payload });
}

export function focus(focused: boolean): void {
  for (const handler of [...focusHandlers]) handler({ event: "focus", id: 0, payload: focused });
}

// ---- the module's own surface, as bridge.d.ts declares it

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const script = scripts.get(cmd);
  if (!script) return Promise.reject(new Error(`no answer scripted for "${cmd}"`));
  try {
    return Promise.resolve(script(args) as T);
  } catch (error) {
    return Promise.reject(error);
  }
}

function register(event: string, handler: EventHandler<unknown>, isOnce: boolean) {
  const listener: Listener = { id: nextListenerId++, event, handler, isOnce };
  listeners.add(listener);
  return Promise.resolve(async () => {
    listeners.delete(listener);
  });
}

export function listen<T>(event: string, handler: EventHandler<T>) {
  return register(event, handler as EventHandler<unknown>, false);
}

export function once<T>(event: string, handler: EventHandler<T>) {
  return register(event, handler as EventHandler<unknown>, true);
}

export async function emit(event: string, payload?: unknown): Promise<unknown> {
  emitted.push({ event, payload });
  return null;
}

export async function emitTo(
  target: string | { label: string },
  event: string,
  payload?: unknown,
): Promise<unknown> {
  emitted.push({ event, payload, target: typeof target === "string" ? target : target.label });
  return null;
}

const currentWindow: BridgeWindow = {
  label: "main",
  listen,
  once,
  emit,
  emitTo,
  onFocusChanged(handler) {
    focusHandlers.add(handler);
    return Promise.resolve(() => {
      focusHandlers.delete(handler);
    });
  },
  isVisible: async () => true,
  isFocused: async () => true,
  isMinimized: async () => false,
  theme: async () => "light",
  title: async () => "Noru",
  innerSize: async () => ({ width: 900, height: 700 }),
};

export function getCurrentWindow(): BridgeWindow {
  return currentWindow;
}

const currentWebview: BridgeWebview = {
  label: "main",
  onDragDropEvent(handler) {
    dropHandlers.add(handler);
    return Promise.resolve(() => dropHandlers.delete(handler));
  },
};

export function getCurrentWebview(): BridgeWebview {
  return currentWebview;
}

export function convertFileSrc(path: string): string {
  return `http://127.0.0.1/__noru/file?path=${encodeURIComponent(path)}`;
}

async function settled<T>(value: T | Error): Promise<T> {
  if (value instanceof Error) throw value;
  return value;
}

export const app = {
  getName: async () => "Noru",
  getVersion: () => settled(shell.version),
  getIdentifier: async () => "org.noru.app",
  getBundleType: async () => null,
  getShellVersion: async () => "1.0.0",
};

export const updater = { check: () => settled(shell.update) };

export const process = {
  exit: async () => null,
  relaunch: async () => {
    shell.relaunched += 1;
    return null;
  },
};

export const dialog = {
  open: async () => shell.openResult,
  message: async () => {},
  ask: async () => true,
  confirm: async () => true,
};

export const os = {
  platform: () => shell.platform,
  arch: () => shell.arch,
  locale: async () => shell.locale,
};

export const opener = {
  openUrl: async (url: string | URL) => {
    shell.openedUrls.push(String(url));
    return null;
  },
  openPath: async (path: string) => {
    shell.openedPaths.push(path);
    return null;
  },
  revealItemInDir: async (path: string) => {
    shell.openedPaths.push(path);
    return null;
  },
};

export const fs = {
  readFile: async (path: string) => {
    const bytes = shell.files.get(path);
    if (!bytes) throw new Error(`no such file: ${path}`);
    return bytes;
  },
  readTextFile: async (path: string) => new TextDecoder().decode(await fs.readFile(path)),
  exists: async (path: string) => shell.files.has(path),
};

function unsupported(name: string) {
  return () => Promise.reject(new Error(`${name} is not scripted in the unit tests`));
}

export const store = { load: unsupported("store.load") };
export const autostart = {
  enable: unsupported("autostart.enable"),
  disable: unsupported("autostart.disable"),
  isEnabled: async () => false,
};
export const globalShortcut = {
  register: unsupported("globalShortcut.register"),
  unregister: unsupported("globalShortcut.unregister"),
  unregisterAll: unsupported("globalShortcut.unregisterAll"),
  isRegistered: async () => false,
};
export const macosPermissions: Record<string, () => Promise<unknown>> = {};
