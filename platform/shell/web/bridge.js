// The shell's side of every page: calls into the core and its events over one WebSocket to the
// page server, and the shell operations the web UI uses. A plain module with no dependencies;
// the server fills in the two constants below.

const PLATFORM = "__NORU_PLATFORM__";
const ARCH = "__NORU_ARCH__";

// The server that served this module, also when the page itself comes from a dev server.
const serverUrl = new URL(import.meta.url);
const serverBase = serverUrl.origin;

// The page URL carries the window's token and label; both leave the address bar at once.
const pageParams = new URLSearchParams(location.search);
const token = pageParams.get("token") ?? "";
const label = pageParams.get("window") ?? "";
if (pageParams.has("token") || pageParams.has("window")) {
  pageParams.delete("token");
  pageParams.delete("window");
  const query = pageParams.toString();
  history.replaceState(
    history.state,
    "",
    location.pathname + (query ? `?${query}` : "") + location.hash,
  );
}

const wsUrl = `${serverUrl.protocol === "https:" ? "wss" : "ws"}://${serverUrl.host}/__noru/ws?token=${encodeURIComponent(token)}`;

// ---- the connection

let socket = null;
let isOpen = false;
let isGone = false;
let retries = 1;
let nextCallId = 1;
let nextListenerId = 1;
const queued = [];
const pending = new Map(); // call id → {resolve, reject}
const listeners = new Set(); // {id, event, handler, serverId}
const byServerId = new Map();

function connect() {
  socket = new WebSocket(wsUrl);
  socket.addEventListener("open", () => {
    isOpen = true;
    retries = 1;
    for (const text of queued.splice(0)) socket.send(text);
    sendFocus(document.hasFocus());
  });
  socket.addEventListener("message", (e) => receive(e.data));
  socket.addEventListener("close", () => {
    isOpen = false;
    for (const call of pending.values()) call.reject(connectionLost());
    pending.clear();
    if (retries > 0) {
      retries -= 1;
      connect();
      relisten();
    } else {
      isGone = true;
      for (const text of queued.splice(0)) failQueued(text);
    }
  });
}

// A failure of the IPC layer itself, not the core's refusal: a script error, so that callers
// tell the two apart.
function connectionLost() {
  return new Error("the connection to the core was lost");
}

function failQueued(text) {
  const { id } = JSON.parse(text);
  const call = pending.get(id);
  if (call) {
    pending.delete(id);
    call.reject(connectionLost());
  }
}

function send(text) {
  if (isOpen) socket.send(text);
  else queued.push(text);
}

function sendFocus(focused) {
  if (isOpen) socket.send(JSON.stringify({ kind: "focus", focused }));
}

// Events close together come as one array of messages.
function receive(data) {
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    return;
  }
  if (Array.isArray(message)) {
    // A handler that throws must not cost the events after it, as it would not one by one.
    for (const one of message) {
      try {
        handle(one);
      } catch (error) {
        reportError(error);
      }
    }
  } else {
    handle(message);
  }
}

function handle(message) {
  if (message?.kind === "answer") {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  } else if (message?.kind === "event") {
    const listener = byServerId.get(message.id);
    if (listener) listener.handler({ event: message.event, id: listener.id, payload: message.payload });
  }
}

// A new connection has no listeners: register the page's again.
function relisten() {
  byServerId.clear();
  for (const listener of listeners) {
    listener.serverId = null;
    invoke("event:listen", { event: listener.event }).then(
      (serverId) => {
        if (!listeners.has(listener)) return;
        listener.serverId = serverId;
        byServerId.set(serverId, listener);
      },
      () => {},
    );
  }
}

connect();
addEventListener("focus", () => sendFocus(true));
addEventListener("blur", () => sendFocus(false));

// ---- calls and events

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    if (isGone) {
      reject(connectionLost());
      return;
    }
    const id = nextCallId++;
    pending.set(id, { resolve, reject });
    send(JSON.stringify({ kind: "invoke", id, name: cmd, args }));
  });
}

export async function listen(event, handler) {
  const listener = { id: nextListenerId++, event, handler, serverId: null };
  const serverId = await invoke("event:listen", { event });
  listener.serverId = serverId;
  listeners.add(listener);
  byServerId.set(serverId, listener);
  return async () => {
    if (!listeners.delete(listener)) return;
    if (listener.serverId === null) return;
    byServerId.delete(listener.serverId);
    await invoke("event:unlisten", { event, id: listener.serverId }).catch(() => {});
  };
}

export async function once(event, handler) {
  let unlisten = null;
  let isDone = false;
  unlisten = await listen(event, (e) => {
    if (isDone) return;
    isDone = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

export function emit(event, payload) {
  return invoke("event:emit", { event, payload: payload ?? null });
}

export function emitTo(target, event, payload) {
  const to = typeof target === "string" ? target : target.label;
  return invoke("event:emit_to", { target: to, event, payload: payload ?? null });
}

// ---- the current window and its web view

const currentWindow = {
  label,
  listen,
  once,
  emit,
  emitTo,
  onFocusChanged(handler) {
    const onFocus = () => handler({ event: "focus-changed", id: 0, payload: true });
    const onBlur = () => handler({ event: "focus-changed", id: 0, payload: false });
    addEventListener("focus", onFocus);
    addEventListener("blur", onBlur);
    return Promise.resolve(() => {
      removeEventListener("focus", onFocus);
      removeEventListener("blur", onBlur);
    });
  },
  isVisible: () => invoke("window:is_visible"),
  isFocused: () => invoke("window:is_focused"),
  isMinimized: () => invoke("window:is_minimized"),
  theme: () => invoke("window:theme"),
  title: () => invoke("window:title"),
  innerSize: () => invoke("window:inner_size"),
};

export function getCurrentWindow() {
  return currentWindow;
}

const dropHandlers = new Set();
let isWatchingDrops = false;
let dragDepth = 0;

function dropEvent(type, paths, e) {
  const payload = { type, paths, position: { x: e.clientX, y: e.clientY } };
  for (const handler of dropHandlers) handler({ event: "drag-drop", id: 0, payload });
}

// A folder cannot be read from the page: it is sent as a name with an empty body, and the server
// answers a path that does not exist.
async function upload(file, name, isFolder) {
  const url = `${serverBase}/__noru/drop/${encodeURIComponent(name)}?token=${encodeURIComponent(token)}`;
  const response = await fetch(url, {
    method: "PUT",
    body: isFolder ? "" : file,
    headers: isFolder ? { "X-Noru-Folder": "1" } : {},
  });
  if (!response.ok) throw new Error(`the upload of ${name} failed (${response.status})`);
  return (await response.json()).path;
}

function watchDrops() {
  addEventListener("dragenter", (e) => {
    e.preventDefault();
    // The files have paths only once dropped and uploaded: while dragging, each one counts as
    // an empty path, so that a page tells a drag of files from one of text.
    const files = [...(e.dataTransfer?.items ?? [])].filter((item) => item.kind === "file");
    if (dragDepth++ === 0) dropEvent("enter", files.map(() => ""), e);
  });
  addEventListener("dragover", (e) => {
    e.preventDefault();
    dropEvent("over", [], e);
  });
  addEventListener("dragleave", (e) => {
    if (dragDepth > 0 && --dragDepth === 0) dropEvent("leave", [], e);
  });
  addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    // The transfer is readable only while the event runs.
    const items = [...(e.dataTransfer?.items ?? [])]
      .filter((item) => item.kind === "file")
      .map((item) => {
        const entry = item.webkitGetAsEntry?.();
        const file = item.getAsFile();
        return { file, name: entry?.name ?? file?.name ?? "", isFolder: entry?.isDirectory === true };
      })
      .filter((item) => item.file || item.isFolder);
    Promise.allSettled(items.map((item) => upload(item.file, item.name, item.isFolder))).then(
      (results) => {
        const paths = results.filter((r) => r.status === "fulfilled").map((r) => r.value);
        dropEvent("drop", paths, e);
      },
    );
  });
}

const currentWebview = {
  label,
  onDragDropEvent(handler) {
    if (!isWatchingDrops) {
      isWatchingDrops = true;
      watchDrops();
    }
    dropHandlers.add(handler);
    return Promise.resolve(() => dropHandlers.delete(handler));
  },
};

export function getCurrentWebview() {
  return currentWebview;
}

export function convertFileSrc(path) {
  return `${serverBase}/__noru/file?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`;
}

// ---- shell operations

export const app = {
  getName: () => invoke("app:name"),
  getVersion: () => invoke("app:version"),
  getIdentifier: () => invoke("app:identifier"),
  getBundleType: () => invoke("app:installer_kind"),
  getShellVersion: () => invoke("app:shell_version"),
};

export const updater = {
  async check() {
    const update = await invoke("updater:check");
    if (!update) return null;
    return {
      ...update,
      async downloadAndInstall(onEvent) {
        const unlisten = await listen("noru://updater-progress", (e) => onEvent?.(e.payload));
        try {
          await invoke("updater:download_and_install", {});
        } finally {
          await unlisten();
        }
      },
    };
  },
};

export const process = {
  exit: (code = 0) => invoke("process:exit", { code }),
  relaunch: () => invoke("process:restart"),
};

// Message dialogs are the page's own.
export const dialog = {
  open: (options = {}) => invoke("dialog:open", options),
  message: (text) => Promise.resolve(alert(text)),
  ask: (text) => Promise.resolve(confirm(text)),
  confirm: (text) => Promise.resolve(confirm(text)),
};

export const os = {
  platform: () => PLATFORM,
  arch: () => ARCH,
  locale: () => invoke("os:locale"),
};

export const opener = {
  openUrl: (url) => invoke("opener:open_url", { url: String(url) }),
  openPath: (path) => invoke("opener:open_path", { path }),
  revealItemInDir: (path) => invoke("opener:reveal_item_in_dir", { path }),
};

export const store = {
  async load(path) {
    await invoke("store:load", { path });
    const call = (op, args = {}) => invoke(`store:${op}`, { path, ...args });
    return {
      get: (key) => call("get", { key }),
      set: (key, value) => call("set", { key, value }),
      has: (key) => call("has", { key }),
      delete: (key) => call("delete", { key }),
      clear: () => call("clear"),
      reset: () => call("reset"),
      keys: () => call("keys"),
      values: () => call("values"),
      entries: () => call("entries"),
      length: () => call("length"),
      reload: () => call("reload"),
      save: () => call("save"),
    };
  },
};

export const autostart = {
  enable: () => invoke("autostart:enable"),
  disable: () => invoke("autostart:disable"),
  isEnabled: () => invoke("autostart:is_enabled"),
};

const shortcutHandlers = new Map();
let shortcutListening = null;

export const globalShortcut = {
  async register(shortcuts, handler) {
    shortcutListening ??= listen("noru://global-shortcut", (e) =>
      shortcutHandlers.get(e.payload?.shortcut)?.(e.payload),
    );
    await shortcutListening;
    for (const shortcut of Array.isArray(shortcuts) ? shortcuts : [shortcuts]) {
      await invoke("global_shortcut:register", { shortcut });
      shortcutHandlers.set(shortcut, handler);
    }
  },
  async unregister(shortcuts) {
    for (const shortcut of Array.isArray(shortcuts) ? shortcuts : [shortcuts]) {
      await invoke("global_shortcut:unregister", { shortcut });
      shortcutHandlers.delete(shortcut);
    }
  },
  async unregisterAll() {
    await invoke("global_shortcut:unregister_all");
    shortcutHandlers.clear();
  },
  isRegistered: (shortcut) => invoke("global_shortcut:is_registered", { shortcut }),
};

export const fs = {
  async readFile(path) {
    const base64 = await invoke("fs:read_file", { path });
    const bytes = atob(base64);
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i += 1) out[i] = bytes.charCodeAt(i);
    return out;
  },
  readTextFile: (path) => invoke("fs:read_text_file", { path }),
  exists: (path) => invoke("fs:exists", { path }),
};

const permission = (verb, name) => () => invoke(`macos_permissions:${verb}_${name}_permission`);
export const macosPermissions = {};
for (const [name, key] of [
  ["accessibility", "Accessibility"],
  ["camera", "Camera"],
  ["full_disk_access", "FullDiskAccess"],
  ["input_monitoring", "InputMonitoring"],
  ["microphone", "Microphone"],
  ["screen_recording", "ScreenRecording"],
]) {
  macosPermissions[`check${key}Permission`] = permission("check", name);
  macosPermissions[`request${key}Permission`] = permission("request", name);
}

// Links meant for a new window, and Ctrl or Shift clicks, open in the user's browser.
document.addEventListener(
  "click",
  (e) => {
    if (e.button !== 0) return;
    const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link || !(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    e.preventDefault();
    invoke("opener:open_url", { url: link.href }).catch(() => {});
  },
  true,
);
