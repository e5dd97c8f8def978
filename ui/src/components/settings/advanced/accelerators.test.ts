import { describe, expect, test } from "vitest";
import type { AvailableAccelerators } from "../../../bindings";
import { acceleratorChoices, acceleratorWrites, gpuLabel, shownAccelerator } from "./accelerators";

describe("gpuLabel", () => {
  test.each([
    [8192, "Radeon (8.0 GB)"],
    [1024, "Radeon (1.0 GB)"],
    [12_800, "Radeon (12.5 GB)"],
    [1023, "Radeon (1023 MB)"],
    [512, "Radeon (512 MB)"],
  ])("%i MB", (mb, label) => expect(gpuLabel({ id: "0", name: "Radeon", total_vram_mb: mb })).toBe(label));
});

const available: AvailableAccelerators = {
  transcribe: ["auto", "gpu", "cpu"],
  gpu_devices: [
    { id: "0", name: "iGPU", total_vram_mb: 512 },
    { id: "1", name: "Radeon", total_vram_mb: 8192 },
  ],
};
const choices = acceleratorChoices(available, "Auto");

test("offers Auto, each GPU and the CPU, as the core lists them", () => {
  expect(choices).toEqual([
    { value: "auto", label: "Auto" },
    { value: "gpu:0", label: "iGPU (512 MB)" },
    { value: "gpu:1", label: "Radeon (8.0 GB)" },
    { value: "cpu", label: "CPU" },
  ]);
  expect(acceleratorChoices({ transcribe: ["cpu"], gpu_devices: available.gpu_devices }, "Auto")).toEqual([
    { value: "cpu", label: "CPU" },
  ]);
});

describe("shownAccelerator", () => {
  test.each([
    ["cpu", null, choices, "cpu"],
    ["gpu", "1", choices, "gpu:1"],
    ["gpu", null, choices, "auto"],
    [undefined, undefined, choices, "auto"],
    ["gpu", "7", choices, "auto"],
    ["auto", null, choices.slice(1), "gpu:0"],
    ["auto", null, [], undefined],
  ] as const)("%s with device %s", (accelerator, device, offered, shown) =>
    expect(shownAccelerator(accelerator, device, offered)).toBe(shown),
  );
});

test.each([
  ["cpu", { device: null, accelerator: "cpu" }],
  ["auto", { device: null, accelerator: "auto" }],
  ["gpu:1", { device: "1", accelerator: "gpu" }],
])("choosing %s writes %j", (value, writes) => expect(acceleratorWrites(value)).toEqual(writes));
