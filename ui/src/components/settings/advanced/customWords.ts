// Cleaning and checking a custom word before it joins the list.

export const MAX_CUSTOM_WORD_LENGTH = 50;

export function cleanCustomWord(text: string): string {
  return text.replace(/[<>"']/g, "").replace(/\s+/g, " ").trim();
}

export function isAddableWord(word: string): boolean {
  const length = [...word].length;
  return length >= 1 && length <= MAX_CUSTOM_WORD_LENGTH;
}

export type AddOutcome = { kind: "invalid" } | { kind: "duplicate"; word: string } | { kind: "added"; words: string[] };

export function addCustomWord(words: readonly string[], text: string): AddOutcome {
  const word = cleanCustomWord(text);
  if (!isAddableWord(word)) return { kind: "invalid" };
  if (words.includes(word)) return { kind: "duplicate", word };
  return { kind: "added", words: [...words, word] };
}
