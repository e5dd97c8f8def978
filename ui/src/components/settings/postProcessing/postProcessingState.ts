// What the Post Process section derives from the settings, kept apart from the screens.
import type { AppSettings, LLMPrompt, PostProcessApiFormat, PostProcessProvider } from "../../../bindings";

export const appleIntelligenceId = "apple_intelligence";
export const customProviderId = "custom";

export type ProviderView = {
  id: string;
  provider: PostProcessProvider | undefined;
  baseUrl: string;
  apiFormat: PostProcessApiFormat;
  apiKey: string;
  model: string;
};

export function selectedProvider(settings: AppSettings | null): ProviderView {
  const providers = settings?.post_process_providers ?? [];
  const id = settings?.post_process_provider_id || providers[0]?.id || "openai";
  const provider = providers.find((p) => p.id === id) ?? providers[0];
  return {
    id,
    provider,
    baseUrl: provider?.base_url ?? "",
    apiFormat: provider?.api_format ?? "openai",
    apiKey: settings?.post_process_api_keys?.[id] ?? "",
    model: settings?.post_process_models?.[id] ?? "",
  };
}

// Whether choosing a provider fetches its model names at once: a custom endpoint needs its
// address, every other provider its key.
export function fetchesOnSelect(
  providerId: string,
  settings: Pick<AppSettings, "post_process_providers" | "post_process_api_keys"> | null,
): boolean {
  if (providerId === appleIntelligenceId) return false;
  if (providerId === customProviderId) {
    const provider = settings?.post_process_providers?.find((p) => p.id === providerId);
    return (provider?.base_url ?? "").trim() !== "";
  }
  return (settings?.post_process_api_keys?.[providerId] ?? "").trim() !== "";
}

// The fetched names, then the stored one, so a stored model missing from the answer stays
// choosable.
export function modelOptions(fetched: readonly string[], current: string): string[] {
  const names = [...fetched, current].map((name) => name.trim()).filter((name) => name !== "");
  return [...new Set(names)];
}

export function canCreatePrompt(name: string, text: string): boolean {
  return name.trim() !== "" && text.trim() !== "";
}

// White space added around the stored text is no change.
export function canUpdatePrompt(stored: LLMPrompt, name: string, text: string): boolean {
  return (
    canCreatePrompt(name, text) &&
    (name.trim() !== stored.name || text.trim() !== stored.prompt.trim())
  );
}
