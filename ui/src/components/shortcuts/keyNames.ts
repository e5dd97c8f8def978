// Key names of a binding text (key names joined by "+", modifiers first) and its display form.
// The core validates the text for its back end; the page only names keys and orders them.

export type KeyIdentity = Pick<KeyboardEvent, "code" | "key" | "keyCode">;

const namesByCode: Record<string, string> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "super",
  MetaRight: "super",
  OSLeft: "super",
  OSRight: "super",
  CapsLock: "capslock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  Insert: "insert",
  PrintScreen: "printscreen",
  ScrollLock: "scrolllock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "numlock",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const namesByKey: Record<string, string> = {
  Control: "ctrl",
  Alt: "alt",
  Shift: "shift",
  Meta: "win",
  OS: "win",
  CapsLock: "capslock",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Escape: "esc",
  " ": "space",
};

function nameByCode(code: string): string {
  const known = namesByCode[code];
  if (known !== undefined) return known;
  let match = /^F(\d+)$/.exec(code);
  if (match) return `f${match[1]}`;
  match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!.toLowerCase();
  match = /^Digit(\d)$/.exec(code);
  if (match) return match[1]!;
  match = /^Numpad(\d)$/.exec(code);
  if (match) return `numpad ${match[1]}`;
  return code.toLowerCase();
}

// The name of a window key event: by its physical key, else its key value, else its legacy number.
export function keyName(event: KeyIdentity): string {
  let name: string;
  if (event.code) name = nameByCode(event.code);
  else if (event.key) name = namesByKey[event.key] ?? event.key.toLowerCase();
  else name = `unknown-${event.keyCode || 0}`;
  const sided = /^(?:left|right) (\S+)$/.exec(name);
  return sided ? sided[1]! : name;
}

const modifierNames = new Set([
  "ctrl",
  "control",
  "shift",
  "alt",
  "option",
  "meta",
  "command",
  "cmd",
  "super",
  "win",
  "windows",
  "fn",
]);

export function isModifierName(name: string): boolean {
  return modifierNames.has(name);
}

// The binding text of keys in their order of first press: modifiers first, each group in that order.
export function chordText(pressed: readonly string[]): string {
  return [...pressed.filter(isModifierName), ...pressed.filter((name) => !isModifierName(name))].join("+");
}

// Keys whose names are written as two words.
export const spelledNames: Record<string, string> = {
  capslock: "Caps Lock",
  numlock: "Num Lock",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print Screen",
  scrolllock: "Scroll Lock",
};

function formatName(name: string): string {
  if (name === "fn") return name;
  if (/^f\d+$/.test(name) || [...name].length === 1) return name.toUpperCase();
  const spelled = spelledNames[name];
  if (spelled !== undefined) return spelled;
  return name
    .split(" ")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

function formatPart(part: string): string {
  const sided = /^(.*)_(left|right)$/.exec(part);
  if (!sided) return formatName(part);
  return `${sided[2] === "left" ? "Left" : "Right"} ${formatName(sided[1]!)}`;
}

// The keypad's plus key carries a "+" of its own ("numpad +"), which is no separator.
const separator = /(?<!numpad )\+/;

// "ctrl_left+space" → "Left Ctrl + Space"; an empty binding shows as nothing.
export function formatBinding(binding: string): string {
  if (binding === "") return "";
  return binding.split(separator).map(formatPart).join(" + ");
}
