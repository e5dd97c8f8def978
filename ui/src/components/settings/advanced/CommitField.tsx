import { useEffect, useState, type ComponentPropsWithoutRef } from "react";
import { TextField, type FieldVariant } from "../../ui";

export type CommitFieldProps = Omit<ComponentPropsWithoutRef<"input">, "value" | "onChange" | "onBlur" | "accept"> & {
  value: string;
  onCommit: (text: string) => void;
  // Text that fails this goes back to the stored value instead of being committed.
  isValid?: (text: string) => boolean;
  variant?: FieldVariant;
};

// A text field that keeps what is typed to itself and hands it on only on blur or Enter, so a
// half-typed value never reaches the core (a history limit of "2" on the way to "200" would
// prune at once).
export function CommitField({ value, onCommit, isValid, onKeyDown, ...rest }: CommitFieldProps) {
  const [text, setText] = useState(value);

  useEffect(() => {
    setText(value);
  }, [value]);

  const commit = () => {
    if (isValid && !isValid(text)) {
      setText(value);
      return;
    }
    if (text !== value) onCommit(text);
  };

  return (
    <TextField
      {...rest}
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        onKeyDown?.(event);
        if (event.key === "Enter" && !event.nativeEvent.isComposing) commit();
      }}
    />
  );
}
