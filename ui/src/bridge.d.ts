// The shell's bridge module, which the page server serves beside every page as
// /__noru/bridge.js (platform/shell/web/bridge.js); tsconfig maps that address here. Its
// failures are the core's values (plain texts for this program), or a script Error when the IPC
// layer itself fails ("the connection to the core was lost").

export type EventRecord<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: EventRecord<T>) => void;
// Removes the handler and tells the shell to drop the registration.
export type UnlistenFn = () => Promise<void>;

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
export function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
export function emit(event: string, payload?: unknown): Promise<unknown>;
export function emitTo(
  target: string | { label: string },
  event: string,
  payload?: unknown,
): Promise<unknown>;

export type PhysicalSize = { width: number; height: number };

export interface BridgeWindow {
  readonly label: string;
  listen: typeof listen;
  once: typeof once;
  emit: typeof emit;
  emitTo: typeof emitTo;
  onFocusChanged(handler: EventHandler<boolean>): Promise<() => void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  theme(): Promise<"light" | "dark">;
  title(): Promise<string>;
  innerSize(): Promise<PhysicalSize>;
}
export function getCurrentWindow(): BridgeWindow;

export type DragDropPayload = {
  type: "enter" | "over" | "leave" | "drop";
  // On "drop" the paths of the uploaded copies; on "enter" one empty text per dragged file.
  paths: string[];
  position: { x: number; y: number };
};
export interface BridgeWebview {
  readonly label: string;
  onDragDropEvent(handler: EventHandler<DragDropPayload>): Promise<() => boolean>;
}
export function getCurrentWebview(): BridgeWebview;

// A URL the page may load for a file of the machine.
export function convertFileSrc(path: string): string;

// ---- shell operations

export const app: {
  getName(): Promise<string>;
  getVersion(): Promise<string>;
  getIdentifier(): Promise<string>;
  getBundleType(): Promise<string | null>;
  getShellVersion(): Promise<string>;
};

export type Update = Record<string, unknown> & {
  downloadAndInstall(onEvent?: (progress: unknown) => void): Promise<void>;
};
export const updater: { check(): Promise<Update | null> };

export const process: { exit(code?: number): Promise<unknown>; relaunch(): Promise<unknown> };

export const dialog: {
  open(options?: Record<string, unknown>): Promise<string | string[] | null>;
  message(text: string): Promise<void>;
  ask(text: string): Promise<boolean>;
  confirm(text: string): Promise<boolean>;
};

export const os: { platform(): string; arch(): string; locale(): Promise<string | null> };

export const opener: {
  openUrl(url: string | URL): Promise<unknown>;
  openPath(path: string): Promise<unknown>;
  revealItemInDir(path: string): Promise<unknown>;
};

export interface Store {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<unknown>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<unknown>;
  reset(): Promise<unknown>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries(): Promise<[string, unknown][]>;
  length(): Promise<number>;
  reload(): Promise<unknown>;
  save(): Promise<unknown>;
}
export const store: { load(path: string): Promise<Store> };

export const autostart: {
  enable(): Promise<unknown>;
  disable(): Promise<unknown>;
  isEnabled(): Promise<boolean>;
};

export const globalShortcut: {
  register(shortcuts: string | string[], handler: (payload: unknown) => void): Promise<void>;
  unregister(shortcuts: string | string[]): Promise<void>;
  unregisterAll(): Promise<void>;
  isRegistered(shortcut: string): Promise<boolean>;
};

export const fs: {
  readFile(path: string): Promise<Uint8Array>;
  readTextFile(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
};

// check… and request… for Accessibility, Camera, FullDiskAccess, InputMonitoring,
// Microphone and ScreenRecording; never reached on this platform.
export const macosPermissions: Record<string, () => Promise<unknown>>;
