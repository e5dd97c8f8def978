// A fresh page holding only the onboarding flow, over a scripted bridge.
import { render } from "@testing-library/react";
import { vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { modelInfo } from "../../testing/models";

export const allowed = {
  supported: true,
  overall_access: "allowed",
  device_access: "allowed",
  app_access: "allowed",
  desktop_app_access: "allowed",
};
export const denied = { ...allowed, overall_access: "denied", app_access: "denied" };

const baseAnswers: Record<string, unknown> = {
  get_app_settings: { shortcut_activation: "hold_or_toggle", selected_model: "", onboarding_completed: false },
  get_default_settings: {},
  check_custom_sounds: { start: false, stop: false },
  is_update_checks_locked: false,
  get_windows_microphone_permission_status: allowed,
  get_available_microphones: [],
  get_available_output_devices: [],
  get_available_models: [],
  get_current_model: "",
  get_active_notices: [],
  open_microphone_privacy_settings: null,
  change_spoken_languages_setting: null,
  change_chinese_script_setting: null,
  change_app_language_setting: null,
  change_shortcut_activation_setting: null,
  change_autostart_setting: null,
  complete_onboarding: null,
  download_model: null,
  cancel_download: null,
  set_active_model: null,
};

// The catalog model recommended for the languages, with a registry entry "english" for it.
export async function englishModel(extra: Partial<ModelInfo> = {}, languages = ["en"]) {
  const { defaultRecommendedModel } = await import("../../lib/catalog");
  const model = defaultRecommendedModel(languages)!;
  return {
    model,
    info: modelInfo("english", { source: { HuggingFace: { repo_id: model.repository, revision: "main" } }, ...extra }),
  };
}

type Options = {
  answers?: Record<string, unknown>;
  stored?: Record<string, unknown>;
  preview?: boolean;
  previewStep?: string;
};

export async function openFlow({ answers = {}, stored, preview = false, previewStep }: Options = {}) {
  if (stored) localStorage.setItem("noru.onboarding", JSON.stringify(stored));
  vi.resetModules();
  const bridge = await import("../../testing/bridge");
  bridge.answerAll({ ...baseAnswers, ...answers });
  const i18n = (await import("../../i18n")).default;
  const { useModelStore } = await import("../../stores/models");
  const { useOnboardingStore } = await import("../../stores/onboarding");
  const { useNoticesStore } = await import("../../stores/notices");
  const { OnboardingFlow } = await import("./OnboardingFlow");
  await useModelStore.getState().initialize();
  const onComplete = vi.fn();
  const view = render(
    <OnboardingFlow
      preview={preview}
      previewStep={previewStep as never}
      onComplete={onComplete}
    />,
  );
  return { bridge, view, i18n, onComplete, useModelStore, useOnboardingStore, useNoticesStore };
}

export const shownStep = (container: HTMLElement) =>
  container.querySelector("[data-onboarding]")?.getAttribute("data-step") ?? null;
