// The entries of the model select for what has been typed so far.
export type ModelChoice = { kind: "option" | "typed"; name: string };

export function modelChoices(options: readonly string[], query: string): ModelChoice[] {
  const needle = query.trim().toLowerCase();
  const shown: ModelChoice[] = options
    .filter((name) => name.toLowerCase().includes(needle))
    .map((name) => ({ kind: "option", name }));
  // A typed name is offered only when no option already has it.
  if (needle !== "" && !options.some((name) => name.toLowerCase() === needle)) {
    shown.push({ kind: "typed", name: query });
  }
  return shown;
}
