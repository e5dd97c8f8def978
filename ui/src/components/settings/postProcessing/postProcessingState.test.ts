import { describe, expect, test } from "vitest";
import type { AppSettings } from "../../../bindings";
import { modelChoices } from "./modelChoices";
import { canUpdatePrompt, modelOptions, selectedProvider } from "./postProcessingState";

const providers = [
  { id: "openai", label: "OpenAI", base_url: "https://api.openai.com/v1" },
  { id: "custom", label: "Custom", base_url: "http://localhost:11434/v1", api_format: "anthropic" as const },
];

describe("selectedProvider", () => {
  test.each<[string, AppSettings | null, string, string, string]>([
    ["no settings", null, "openai", "", "openai"],
    ["no providers", { post_process_providers: [] }, "openai", "", "openai"],
    ["no stored id", { post_process_providers: providers }, "openai", "https://api.openai.com/v1", "openai"],
    [
      "a stored id",
      { post_process_providers: providers, post_process_provider_id: "custom" },
      "custom",
      "http://localhost:11434/v1",
      "anthropic",
    ],
    [
      "an unknown stored id",
      { post_process_providers: providers, post_process_provider_id: "gone" },
      "gone",
      "https://api.openai.com/v1",
      "openai",
    ],
  ])("%s", (_name, settings, id, baseUrl, apiFormat) => {
    expect(selectedProvider(settings)).toMatchObject({ id, baseUrl, apiFormat, apiKey: "", model: "" });
  });
});

test.each<[string[], string, string[]]>([
  [["a", "b"], "c", ["a", "b", "c"]],
  [["a", " b "], "b", ["a", "b"]],
  [["a", "", "  "], "  ", ["a"]],
  [[], " typed ", ["typed"]],
])("model options of %j and %j", (fetched, current, want) => {
  expect(modelOptions(fetched, current)).toEqual(want);
});

test.each<[string, string, string[]]>([
  ["", "", ["option:gpt-4o", "option:gpt-4o-mini"]],
  ["MINI", "", ["option:gpt-4o-mini", "typed:MINI"]],
  ["GPT-4O", "no typed entry: an option has the name", ["option:gpt-4o", "option:gpt-4o-mini"]],
  ["  ", "blank text is never adopted", ["option:gpt-4o", "option:gpt-4o-mini"]],
  ["llama", "", ["typed:llama"]],
])("model choices for %j %s", (query, _why, want) => {
  const shown = modelChoices(["gpt-4o", "gpt-4o-mini"], query).map((c) => `${c.kind}:${c.name}`);
  expect(shown).toEqual(want);
});

const stored = { id: "p1", name: "Clean", prompt: "Fix: ${output}" };
test.each<[string, string, boolean]>([
  ["Clean", "Fix: ${output}", false],
  ["  Clean ", "\n Fix: ${output}  ", false],
  ["Tidy", "Fix: ${output}", true],
  ["Clean", "Fix it: ${output}", true],
  ["   ", "Fix it: ${output}", false],
  ["Tidy", " ", false],
])("update of %j / %j is allowed: %s", (name, text, want) => {
  expect(canUpdatePrompt(stored, name, text)).toBe(want);
});
