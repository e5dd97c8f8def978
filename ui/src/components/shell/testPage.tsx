// Opens the main page afresh for a test: new stores, a new scripted bridge, the page start, then
// the root.
import { act, fireEvent, render } from "@testing-library/react";
import { vi } from "vitest";

export const settledSettings = { onboarding_completed: true, selected_model: "small" };

// What a machine with finished onboarding and nothing unusual answers.
export const usualAnswers: Record<string, unknown> = {
  get_app_settings: settledSettings,
  get_default_settings: settledSettings,
  get_retired_models: [],
  get_windows_microphone_permission_status: {
    supported: true,
    overall_access: "allowed",
    device_access: "allowed",
    app_access: "allowed",
    desktop_app_access: "allowed",
  },
  show_main_window_command: null,
  initialize_text_input: null,
  initialize_shortcuts: null,
  get_available_microphones: [],
  get_available_output_devices: [],
  check_custom_sounds: { start: false, stop: false },
  is_update_checks_locked: false,
  get_available_models: [],
  get_current_model: "small",
  get_active_notices: [],
  change_debug_mode_setting: null,
  dismiss_notice: null,
  delete_retired_model: null,
  change_shortcut_activation_setting: null,
  change_autostart_setting: null,
  complete_onboarding: null,
};

type Shell = (typeof import("../../testing/bridge"))["shell"];

export async function openPage(answers: Record<string, unknown> = {}, shell: Partial<Shell> = {}) {
  vi.resetModules();
  const bridge = await import("../../testing/bridge");
  bridge.answerAll({ ...usualAnswers, ...answers });
  Object.assign(bridge.shell, shell);
  const { startPage } = await import("./startPage");
  const { App } = await import("../../App");
  startPage();
  const view = render(<App />);
  return { bridge, view };
}

// The main view once the settings store has loaded.
export async function openMainView(
  answers: Record<string, unknown> = {},
  shell: Partial<Shell> = {},
) {
  const page = await openPage(answers, shell);
  // On a loaded machine the first page of a file can take longer than waitFor's default second
  // to draw; the limit only catches a page that never loads.
  await vi.waitFor(
    () => {
      if (!page.view.container.querySelector("[data-main-view]")) throw new Error("not loaded yet");
    },
    { timeout: 15_000 },
  );
  return page;
}

// "main" for the main view, "onboarding" (or "onboarding-preview:<step>"), "permissions", the
// migration screens by name, or null for nothing.
export function currentScreen(container: HTMLElement): string | null {
  if (container.querySelector(".main-view")) return "main";
  const step = container.querySelector("[data-onboarding][data-step]")?.getAttribute("data-step");
  if (step) return container.querySelector(".exit-preview") ? `onboarding-preview:${step}` : "onboarding";
  if (container.querySelector('[data-onboarding] [data-permission="microphone"]')) return "permissions";
  const migration = container.querySelector("[data-migration]");
  if (migration) return `migration:${migration.getAttribute("data-migration")}`;
  if (container.querySelector("[data-model-repick]")) return "replace-model";
  return null;
}

export const sidebarRows = (container: HTMLElement) =>
  [...container.querySelectorAll("[data-section]")].map((row) => row.getAttribute("data-section"));

export const activeSection = (container: HTMLElement) =>
  container.querySelector('[aria-current="page"]')?.getAttribute("data-section") ?? null;

// Takes the running onboarding to its last step and presses its Done.
export async function finishOnboarding(container: HTMLElement, beforeDone: () => void = () => {}) {
  const { useOnboardingStore } = await import("../../stores/onboarding");
  act(() => useOnboardingStore.getState().set({ step: "done" }));
  const done = await vi.waitFor(
    () => {
      const button = container.querySelector<HTMLButtonElement>("[data-try-done]");
      if (!button) throw new Error("no Done button yet");
      return button;
    },
    { timeout: 10_000 },
  );
  beforeDone();
  fireEvent.click(done);
  await vi.waitFor(
    () => {
      if (currentScreen(container) !== "main") throw new Error("still onboarding");
    },
    { timeout: 10_000 },
  );
}
