// The hardware acceleration choices offered by the core and the writes each choice makes.
import type { AvailableAccelerators, GpuDeviceOption, TranscribeAcceleratorSetting } from "../../../bindings";

export type AcceleratorChoice = { value: string; label: string };

const GPU_PREFIX = "gpu:";

export function formatVram(totalMb: number): string {
  return totalMb >= 1024 ? `${(totalMb / 1024).toFixed(1)} GB` : `${totalMb} MB`;
}

export function gpuLabel(device: GpuDeviceOption): string {
  return `${device.name} (${formatVram(device.total_vram_mb)})`;
}

export function acceleratorChoices(available: AvailableAccelerators, autoLabel: string): AcceleratorChoice[] {
  const choices: AcceleratorChoice[] = [];
  if (available.transcribe.includes("auto")) choices.push({ value: "auto", label: autoLabel });
  if (available.transcribe.includes("gpu")) {
    for (const device of available.gpu_devices) {
      choices.push({ value: GPU_PREFIX + device.id, label: gpuLabel(device) });
    }
  }
  // A device name, not a word: the same in every language.
  if (available.transcribe.includes("cpu")) choices.push({ value: "cpu", label: "CPU" });
  return choices;
}

export function shownAccelerator(
  accelerator: TranscribeAcceleratorSetting | undefined,
  device: string | null | undefined,
  choices: readonly AcceleratorChoice[],
): string | undefined {
  let value = "auto";
  if (accelerator === "cpu") value = "cpu";
  else if (accelerator === "gpu" && device) value = GPU_PREFIX + device;
  return choices.some((choice) => choice.value === value) ? value : choices[0]?.value;
}

// The device is always written before the accelerator, so the core never pairs the new
// accelerator with the old device.
export function acceleratorWrites(value: string): {
  device: string | null;
  accelerator: TranscribeAcceleratorSetting;
} {
  if (value.startsWith(GPU_PREFIX)) return { device: value.slice(GPU_PREFIX.length), accelerator: "gpu" };
  return { device: null, accelerator: value === "cpu" ? "cpu" : "auto" };
}
