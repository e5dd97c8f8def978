import { classNames } from "../../ui/classNames";
import { keyCapLabels, spokenChord } from "./keyCaps";
import "./keyCaps.css";

export type KeyCapSize = "sm" | "screen" | "line";
export type KeyCapLook = "rest" | "pressed" | "partial";

export type KeyCapsProps = {
  // A binding text, such as "ctrl+space".
  binding: string;
  size?: KeyCapSize;
  look?: KeyCapLook;
  // Raise the caps while their button is hovered or keyboard-focused.
  lift?: boolean;
  className?: string;
};

// One cap per key of the chord; the group reads as the chord's spoken form.
export function KeyCaps({ binding, size = "sm", look = "rest", lift = false, className }: KeyCapsProps) {
  const labels = keyCapLabels(binding);
  return (
    <span
      className={classNames("noru-keycaps", `noru-keycaps--${size}`, lift && "noru-keycaps--lift", className)}
      role="img"
      aria-label={spokenChord(labels)}
    >
      {labels.map((label, i) => (
        <span key={i} className={classNames("noru-keycap", `noru-keycap--${look}`)} data-keycap={label} data-look={look} aria-hidden="true">
          {label}
        </span>
      ))}
    </span>
  );
}

export type PartialKeyCapsProps = {
  // The keys pressed so far in a capture.
  partial: string;
  size?: KeyCapSize;
  // Shown in the empty slot, which then is a status region.
  label?: string;
  className?: string;
};

// The chord being pressed; with nothing pressed yet, an empty slot whose border pulses.
export function PartialKeyCaps({ partial, size = "sm", label, className }: PartialKeyCapsProps) {
  if (keyCapLabels(partial).length > 0) return <KeyCaps binding={partial} size={size} look="partial" className={className} />;
  return (
    <span className={classNames("noru-keycaps", `noru-keycaps--${size}`, className)}>
      <span
        className={classNames("noru-keycap", "noru-keycap--slot", label && "noru-keycap--labelled")}
        data-keycap-slot=""
        {...(label ? { role: "status" } : { "aria-hidden": true })}
      >
        {label}
      </span>
    </span>
  );
}
