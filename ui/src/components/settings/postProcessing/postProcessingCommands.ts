// The commands the section sends itself; the provider fields go through the settings store.
import { commands } from "../../../bindings";
import type { LLMPrompt } from "../../../bindings";
import { isRecord, warnMalformed } from "../../../stores/guards";

const isPrompt = (value: unknown): value is LLMPrompt =>
  isRecord(value) &&
  typeof value.id === "string" &&
  typeof value.name === "string" &&
  typeof value.prompt === "string";

export async function isAppleIntelligenceAvailable(): Promise<boolean | null> {
  try {
    return (await commands.checkAppleIntelligenceAvailable()) === true;
  } catch (error) {
    console.error("Failed to check Apple Intelligence availability:", error);
    return null;
  }
}

// The new prompt, or null when the core refused it.
export async function addPrompt(name: string, prompt: string): Promise<LLMPrompt | null> {
  try {
    const result = await commands.addPostProcessPrompt(name, prompt);
    if (result.status === "error") {
      console.error("Failed to create prompt:", result.error);
      return null;
    }
    if (!isPrompt(result.data)) {
      warnMalformed("add_post_process_prompt answer", result.data);
      return null;
    }
    return result.data;
  } catch (error) {
    console.error("Failed to create prompt:", error);
    return null;
  }
}

export async function updatePrompt(id: string, name: string, prompt: string): Promise<void> {
  try {
    const result = await commands.updatePostProcessPrompt(id, name, prompt);
    if (result.status === "error") console.error("Failed to update prompt:", result.error);
  } catch (error) {
    console.error("Failed to update prompt:", error);
  }
}

export async function deletePrompt(id: string): Promise<void> {
  try {
    const result = await commands.deletePostProcessPrompt(id);
    if (result.status === "error") console.error("Failed to delete prompt:", result.error);
  } catch (error) {
    console.error("Failed to delete prompt:", error);
  }
}
