// The caps a binding text is drawn as, its spoken form, and the prompt shown while a new chord
// is being pressed.
import { isModifierName, spelledNames } from "../../shortcuts/keyNames";

const wordLabels: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  meta: "⊞",
  super: "⊞",
  command: "⊞",
  fn: "fn",
  ...spelledNames,
};

// The keypad's plus key carries a "+" of its own ("numpad +"), which is no separator.
const separator = /(?<!numpad )\+/i;

function keyParts(binding: string): string[] {
  return binding
    .split(separator)
    .map((part) => part.trim().replace(/_(?:left|right)$/i, ""))
    .filter((part) => part !== "");
}

function label(part: string): string {
  const known = wordLabels[part.toLowerCase()];
  if (known !== undefined) return known;
  if (/^f\d+$/i.test(part) || [...part].length === 1) return part.toUpperCase();
  return part.replace(/(^|\s)(\S)/g, (_match, space: string, first: string) => space + first.toUpperCase());
}

// "ctrl_left+space" → ["Ctrl", "Space"].
export function keyCapLabels(binding: string): string[] {
  return keyParts(binding).map(label);
}

export function spokenChord(labels: readonly string[]): string {
  return labels.join(" + ");
}

export type CapturePromptKey = "onboarding.demo.addKey" | "onboarding.demo.pressKeys";

// Modifiers alone so far ask for the key that completes the chord.
export function capturePromptKey(partial: string): CapturePromptKey {
  const parts = keyParts(partial);
  const modifiersOnly = parts.length > 0 && parts.every((part) => isModifierName(part.toLowerCase()));
  return modifiersOnly ? "onboarding.demo.addKey" : "onboarding.demo.pressKeys";
}
