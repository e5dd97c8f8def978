// The commands this section sends itself rather than through the settings store.
import { commands } from "../../../bindings";
import type { AvailableAccelerators, KeyboardImplementation, ModelUnloadTimeout } from "../../../bindings";
import { errorText, isRecord, warnMalformed } from "../../../stores/guards";

export async function setModelUnloadTimeout(timeout: ModelUnloadTimeout): Promise<boolean> {
  try {
    await commands.setModelUnloadTimeout(timeout);
    return true;
  } catch (error) {
    console.error("Failed to update model unload timeout:", error);
    return false;
  }
}

export type KeyboardChange = { kind: "failed"; error: string } | { kind: "changed"; resetBindings: string[] };

export async function changeKeyboardImplementation(
  implementation: KeyboardImplementation,
): Promise<KeyboardChange> {
  try {
    const result = await commands.changeKeyboardImplementationSetting(implementation);
    if (result.status === "error") return { kind: "failed", error: errorText(result.error) };
    const data: unknown = result.data;
    const reset = isRecord(data) && Array.isArray(data.reset_bindings) ? (data.reset_bindings as string[]) : [];
    return { kind: "changed", resetBindings: reset };
  } catch (error) {
    console.error("Failed to update keyboard implementation:", error);
    return { kind: "failed", error: errorText(error) };
  }
}

const noAccelerators: AvailableAccelerators = { transcribe: [], gpu_devices: [] };

export async function loadAccelerators(): Promise<AvailableAccelerators> {
  try {
    const answer: unknown = await commands.getAvailableAccelerators();
    if (isRecord(answer) && Array.isArray(answer.transcribe) && Array.isArray(answer.gpu_devices)) {
      return answer as AvailableAccelerators;
    }
    warnMalformed("get_available_accelerators answer", answer);
  } catch (error) {
    console.error("Failed to load accelerators:", error);
  }
  return noAccelerators;
}
