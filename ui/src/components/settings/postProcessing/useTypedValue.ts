import { useState } from "react";

// A field's own typed text, put back to the stored value whenever that changes.
export function useTypedValue(stored: string): [string, (text: string) => void] {
  const [typed, setTyped] = useState(stored);
  const [seen, setSeen] = useState(stored);
  if (seen !== stored) {
    setSeen(stored);
    setTyped(stored);
  }
  return [typed, setTyped];
}
