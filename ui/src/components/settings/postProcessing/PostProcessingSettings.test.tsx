import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../../../bindings";
import "../../../i18n";
import { useSettingsStore } from "../../../stores/settings";
import { answerAll, calls, callsOf, refuse } from "../../../testing/bridge";
import { PostProcessingSettings } from "./PostProcessingSettings";

type Args = Record<string, unknown>;
const text = (args: Args, key: string) => args[key] as string;

const providers = [
  { id: "openai", label: "OpenAI", base_url: "https://api.openai.com/v1", api_format: "openai" as const },
  { id: "groq", label: "Groq", base_url: "https://api.groq.com/openai/v1", api_format: "openai" as const },
  { id: "custom", label: "Custom", base_url: "", api_format: "openai" as const },
  { id: "apple_intelligence", label: "Apple Intelligence", base_url: "" },
];

let core: AppSettings;

// A core that keeps what the page writes, so every reload shows it back.
function scriptCore(settings: AppSettings) {
  core = structuredClone(settings);
  const byProvider = (map: "post_process_api_keys" | "post_process_models", key: string) => (a: Args) => {
    core[map] = { ...core[map], [text(a, "providerId")]: text(a, key) };
    return null;
  };
  const provider = (id: string) => core.post_process_providers!.find((p) => p.id === id)!;
  answerAll({
    get_app_settings: () => structuredClone(core),
    set_post_process_provider: (a: Args) => {
      core.post_process_provider_id = text(a, "providerId");
      return null;
    },
    change_post_process_api_key_setting: byProvider("post_process_api_keys", "apiKey"),
    change_post_process_model_setting: byProvider("post_process_models", "model"),
    change_post_process_base_url_setting: (a: Args) => {
      provider(text(a, "providerId")).base_url = text(a, "baseUrl");
      return null;
    },
    change_post_process_api_format_setting: (a: Args) => {
      provider(text(a, "providerId")).api_format = a.apiFormat as "openai" | "anthropic";
      return null;
    },
    fetch_post_process_models: ["model-a", "model-b"],
    check_apple_intelligence_available: false,
    set_post_process_selected_prompt: (a: Args) => {
      core.post_process_selected_prompt_id = text(a, "id");
      return null;
    },
    add_post_process_prompt: (a: Args) => {
      const prompt = { id: "p-new", name: text(a, "name"), prompt: text(a, "prompt") };
      core.post_process_prompts = [...(core.post_process_prompts ?? []), prompt];
      return prompt;
    },
    update_post_process_prompt: null,
    delete_post_process_prompt: (a: Args) => {
      core.post_process_prompts = core.post_process_prompts!.filter((p) => p.id !== a.id);
      return null;
    },
  });
}

const clean = { id: "p1", name: "Clean", prompt: "Fix: ${output}" };
const tidy = { id: "p2", name: "Tidy", prompt: "Tidy up: ${output}" };

const base: AppSettings = {
  post_process_providers: providers,
  post_process_provider_id: "openai",
  post_process_api_keys: {},
  post_process_models: {},
  post_process_prompts: [clean],
  post_process_selected_prompt_id: "p1",
};

function open(settings: Partial<AppSettings> = {}, fetched: Record<string, string[]> = {}) {
  scriptCore({ ...base, ...settings });
  useSettingsStore.setState({
    settings: structuredClone(core),
    isLoading: false,
    isUpdating: {},
    postProcessModelOptions: fetched,
  });
  render(<PostProcessingSettings />);
  return userEvent.setup();
}

const apiKeyField = () => screen.getByLabelText("API Key") as HTMLInputElement;
const settled = () => waitFor(() => expect(useSettingsStore.getState().isUpdating).toEqual({}));

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

test("with no providers the selection is openai and every row is empty", () => {
  open({ post_process_providers: [], post_process_provider_id: undefined });
  expect(apiKeyField().value).toBe("");
  expect(screen.getByRole("combobox", { name: "Model" })).toHaveProperty("placeholder", "Type a model name");
  expect(screen.queryByLabelText("Base URL")).toBeNull();
});

describe("choosing a provider", () => {
  test.each<[string, string, Partial<AppSettings>, boolean]>([
    ["a provider without a key", "Groq", {}, false],
    ["a provider with a key", "Groq", { post_process_api_keys: { groq: "gsk-1" } }, true],
    ["a provider whose key is blank", "Groq", { post_process_api_keys: { groq: "  " } }, false],
    ["custom without a base URL", "Custom", { post_process_api_keys: { custom: "k" } }, false],
    [
      "custom with a base URL",
      "Custom",
      {
        post_process_providers: providers.map((p) =>
          p.id === "custom" ? { ...p, base_url: "http://localhost:11434/v1" } : p,
        ),
      },
      true,
    ],
  ])("%s", async (_name, label, settings, fetches) => {
    const user = open(settings);
    await user.click(screen.getByRole("button", { name: "OpenAI" }));
    await user.click(screen.getByRole("option", { name: label }));
    await settled();
    const id = label.toLowerCase();
    expect(callsOf("set_post_process_provider")).toEqual([{ providerId: id }]);
    expect(callsOf("fetch_post_process_models")).toEqual(fetches ? [{ providerId: id }] : []);
  });

  test("an unavailable on-device provider shows its note instead of the API rows", async () => {
    const user = open({ post_process_api_keys: { apple_intelligence: "x" } });
    await user.click(screen.getByRole("button", { name: "OpenAI" }));
    await user.click(screen.getByRole("option", { name: "Apple Intelligence" }));
    await settled();
    expect(screen.getByRole("alert").textContent).toMatch(/^Apple Intelligence is not available/);
    expect(screen.queryByLabelText("API Key")).toBeNull();
    expect(callsOf("fetch_post_process_models")).toEqual([]);
  });
});

describe("API key", () => {
  test.each<[string, string, string | null, string | null]>([
    // A key the core holds but could not read arrives as "": passing through must keep it.
    ["focus and leave an unreadable key's empty field", "", null, null],
    ["leave the stored key unchanged", "sk-old", null, null],
    ["type a new key with spaces around it", "", "  sk-new  ", "sk-new"],
    ["empty the field", "sk-old", "", ""],
  ])("%s", async (_name, stored, typed, sent) => {
    const user = open({ post_process_api_keys: { openai: stored } });
    await user.click(apiKeyField());
    if (typed !== null) {
      await user.clear(apiKeyField());
      if (typed !== "") await user.type(apiKeyField(), typed);
    }
    await user.tab();
    await settled();
    expect(callsOf("change_post_process_api_key_setting")).toEqual(
      sent === null ? [] : [{ providerId: "openai", apiKey: sent }],
    );
  });

  test("the key stays hidden and goes to its own command only, even when refused", async () => {
    const key = "sk-secret-0123";
    const spies = [console.error, vi.spyOn(console, "log"), vi.spyOn(console, "warn")];
    const user = open();
    refuse("change_post_process_api_key_setting", "store is read-only");
    expect(apiKeyField().type).toBe("password");
    await user.type(apiKeyField(), key);
    await user.tab();
    await settled();
    expect(callsOf("change_post_process_api_key_setting")).toEqual([{ providerId: "openai", apiKey: key }]);
    const elsewhere = calls.filter((c) => c.cmd !== "change_post_process_api_key_setting");
    expect(JSON.stringify(elsewhere)).not.toContain(key);
    for (const spy of spies) expect(JSON.stringify(vi.mocked(spy).mock.calls)).not.toContain(key);
    expect(document.body.textContent).not.toContain(key);
  });
});

describe("base URL", () => {
  const custom = { post_process_provider_id: "custom" };
  test.each<[string, string | null, string[]]>([
    ["left empty", "", []],
    ["left unchanged", null, []],
    ["a new address", " http://10.0.0.2:8080/v1 ", ["base:http://10.0.0.2:8080/v1", "model:"]],
  ])("%s", async (_name, typed, sent) => {
    const user = open({
      ...custom,
      post_process_models: { custom: "llama" },
      post_process_providers: providers.map((p) =>
        p.id === "custom" && typed === null ? { ...p, base_url: "http://localhost:11434/v1" } : p,
      ),
    });
    const field = screen.getByLabelText("Base URL");
    await user.click(field);
    if (typed) await user.type(field, typed);
    await user.tab();
    await settled();
    const writes = calls
      .filter((c) => c.cmd.startsWith("change_post_process_"))
      .map((c) => (c.cmd.includes("base_url") ? `base:${c.args.baseUrl}` : `model:${c.args.model}`));
    expect(writes).toEqual(sent);
  });
});

test.each<[string, string, Args[], string]>([
  ["the same format", "OpenAI Compatible (Chat Completions)", [], "https://api.openai.com/v1"],
  [
    "another format",
    "Anthropic Messages",
    [{ providerId: "custom", apiFormat: "anthropic" }],
    "https://api.anthropic.com/v1",
  ],
])("choosing %s for the custom endpoint", async (_name, label, sent, placeholder) => {
  const user = open({ post_process_provider_id: "custom" }, { custom: ["stale"] });
  await user.click(screen.getByRole("button", { name: "OpenAI Compatible (Chat Completions)" }));
  await user.click(screen.getByRole("option", { name: label }));
  await settled();
  expect(callsOf("change_post_process_api_format_setting")).toEqual(sent);
  expect(screen.getByLabelText("Base URL")).toHaveProperty("placeholder", placeholder);
});

describe("model", () => {
  test("a typed name is stored trimmed", async () => {
    const user = open({}, { openai: ["gpt-4o"] });
    await user.type(screen.getByRole("combobox", { name: "Model" }), "  my-model ");
    const adopt = screen.getByRole("option", { name: /^Use "/ });
    expect(adopt.textContent).toBe('Use "  my-model "');
    await user.click(adopt);
    await settled();
    expect(callsOf("change_post_process_model_setting")).toEqual([{ providerId: "openai", model: "my-model" }]);
  });

  test("the stored model stays among the options the fetch did not list", async () => {
    const user = open({ post_process_models: { openai: "mine" } }, { openai: ["gpt-4o", "gpt-4o-mini"] });
    await user.click(screen.getByRole("combobox", { name: "Model" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["gpt-4o", "gpt-4o-mini", "mine"]);
  });

  test("refresh replaces the fetched names", async () => {
    const user = open({}, { openai: ["old"] });
    await user.click(screen.getByRole("button", { name: "Refresh models" }));
    await settled();
    expect(callsOf("fetch_post_process_models")).toEqual([{ providerId: "openai" }]);
    expect(useSettingsStore.getState().postProcessModelOptions.openai).toEqual(["model-a", "model-b"]);
  });
});

describe("prompts", () => {
  const nameField = () => screen.getByLabelText("Prompt Label") as HTMLInputElement;
  const textField = () => screen.getByLabelText("Prompt Instructions") as HTMLTextAreaElement;
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

  test.each<[string, string, string, boolean]>([
    ["unchanged", "Clean", "Fix: ${output}", false],
    ["white space around the text", "Clean", "  Fix: ${output}\n", false],
    ["a new name", "Tidy", "Fix: ${output}", true],
    ["a new text", "Clean", "Fix all: ${output}", true],
    ["a blank name", " ", "Fix all: ${output}", false],
  ])("Update Prompt with %s", async (_name, name, body, enabled) => {
    const user = open();
    await user.clear(nameField());
    await user.type(nameField(), name);
    await user.clear(textField());
    await user.type(textField(), body.replace(/[{[]/g, "$&$&"));
    expect(button("Update Prompt").disabled).toBe(!enabled);
  });

  test.each<[string, AppSettings["post_process_prompts"], boolean]>([
    ["one prompt", [clean], true],
    ["two prompts", [clean, tidy], false],
  ])("Delete Prompt with %s", async (_name, prompts, disabled) => {
    const user = open({ post_process_prompts: prompts });
    expect(button("Delete Prompt").disabled).toBe(disabled);
    if (disabled) return;
    await user.click(button("Delete Prompt"));
    await waitFor(() => expect(callsOf("delete_post_process_prompt")).toEqual([{ id: "p1" }]));
  });

  test("a created prompt becomes the selected one", async () => {
    const user = open();
    await user.click(button("Create New Prompt"));
    expect(nameField().value).toBe("");
    await user.type(nameField(), " Short ");
    await user.type(textField(), " Shorten: $output ");
    await user.click(button("Create Prompt"));
    await waitFor(() => expect(callsOf("set_post_process_selected_prompt")).toEqual([{ id: "p-new" }]));
    expect(callsOf("add_post_process_prompt")).toEqual([{ name: "Short", prompt: "Shorten: $output" }]);
    await waitFor(() => expect(nameField().value).toBe("Short"));
    expect(screen.getByRole("button", { name: "Short" })).toBeTruthy();
    expect(button("Update Prompt").disabled).toBe(true);
  });

  test("a refused creation keeps the typed prompt in creating mode", async () => {
    const user = open();
    refuse("add_post_process_prompt", "disk full");
    await user.click(button("Create New Prompt"));
    await user.type(nameField(), "Short");
    await user.type(textField(), "Shorten");
    await user.click(button("Create Prompt"));
    await waitFor(() => expect(callsOf("add_post_process_prompt")).toHaveLength(1));
    expect(button("Create Prompt")).toBeTruthy();
    expect([nameField().value, textField().value]).toEqual(["Short", "Shorten"]);
  });

  test("cancelling creation restores the selected prompt", async () => {
    const user = open();
    await user.click(button("Create New Prompt"));
    await user.type(nameField(), "Draft");
    await user.click(button("Cancel"));
    expect([nameField().value, textField().value]).toEqual(["Clean", "Fix: ${output}"]);
  });
});
