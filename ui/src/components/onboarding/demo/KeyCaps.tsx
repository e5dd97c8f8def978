// Stand-in for the demo step's key caps while that module is written elsewhere.
import { isModifierName } from "../../shortcuts";

export type KeyCapSize = "sm" | "screen" | "line";

const spelled: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  meta: "⊞",
  super: "⊞",
  command: "⊞",
  fn: "fn",
  capslock: "Caps Lock",
  numlock: "Num Lock",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print Screen",
  scrolllock: "Scroll Lock",
};

export function keyCapLabels(binding: string): string[] {
  return binding
    .split("+")
    .map((part) => part.trim().replace(/_(left|right)$/, ""))
    .filter((part) => part !== "")
    .map((part) => {
      const known = spelled[part.toLowerCase()];
      if (known !== undefined) return known;
      if (/^f\d+$/i.test(part) || [...part].length === 1) return part.toUpperCase();
      return part.replace(/(^|\s)(\S)/g, (_m, space: string, letter: string) => space + letter.toUpperCase());
    });
}

export function spokenKeys(binding: string): string {
  return keyCapLabels(binding).join(" + ");
}

export function capturePromptKey(partial: string): string {
  const parts = partial.split("+").filter((part) => part.trim() !== "");
  const onlyModifiers =
    parts.length > 0 && parts.every((part) => isModifierName(part.trim().replace(/_(left|right)$/, "").toLowerCase()));
  return onlyModifiers ? "onboarding.demo.addKey" : "onboarding.demo.pressKeys";
}

export type KeyCapsProps = { binding: string; size?: KeyCapSize; pressed?: boolean; lift?: boolean };

export function KeyCaps({ binding, size = "sm", pressed = false }: KeyCapsProps) {
  return (
    <span className={`keycaps keycaps--${size}`} aria-hidden="true">
      {keyCapLabels(binding).map((label, index) => (
        <kbd key={index} className={pressed ? "keycap keycap--pressed" : "keycap"}>
          {label}
        </kbd>
      ))}
    </span>
  );
}

export type PartialKeyCapsProps = { partial: string; size?: KeyCapSize; label?: string };

export function PartialKeyCaps({ partial, size = "sm", label }: PartialKeyCapsProps) {
  const labels = keyCapLabels(partial);
  if (labels.length === 0)
    return (
      <span className={`keycaps keycaps--${size}`} role={label ? "status" : undefined}>
        <kbd className="keycap keycap--slot">{label}</kbd>
      </span>
    );
  return (
    <span className={`keycaps keycaps--${size}`} aria-hidden="true">
      {labels.map((text, index) => (
        <kbd key={index} className="keycap keycap--partial">
          {text}
        </kbd>
      ))}
    </span>
  );
}
