import { beforeEach, expect, test, vi } from "vitest";

type Page = {
  bridge: typeof import("../testing/bridge");
  settings: typeof import("./settings");
  models: typeof import("./models");
  notices: typeof import("./notices");
  jobs: typeof import("./transcriptionJobs");
};
let page: Page;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const notice = { code: "PasteFailed", level: "warning", source: "dictation", detail: null };
const model = { id: "tiny", name: "Tiny", is_downloaded: true, is_downloading: false };

// A page whose stores hold good state read from the core.
beforeEach(async () => {
  vi.resetModules();
  page = {
    bridge: await import("../testing/bridge"),
    settings: await import("./settings"),
    models: await import("./models"),
    notices: await import("./notices"),
    jobs: await import("./transcriptionJobs"),
  };
  page.bridge.answerAll({
    get_active_notices: [notice],
    get_available_models: [model],
    get_current_model: "tiny",
    get_app_settings: { theme: "dark", history_limit: 10 },
    get_default_settings: { theme: "light" },
    check_custom_sounds: { start: true, stop: true },
    is_update_checks_locked: false,
    get_available_microphones: [{ index: "1", name: "Headset", is_default: false }],
  });
  await Promise.all([
    page.notices.useNoticesStore.getState().initialize(),
    page.jobs.useTranscriptionJobsStore.getState().initialize(),
    page.models.useModelStore.getState().initialize(),
    page.settings.useSettingsStore.getState().initialize(),
    page.settings.useSettingsStore.getState().refreshAudioDevices(),
  ]);
  page.bridge.fire("transcription-job", { entry_id: 3, status: { state: "running", percent: 20 } });
  page.bridge.fire("model-download-progress", { model_id: "tiny", downloaded: 1, total: 2, percentage: 50 });
});

function snapshot(): string {
  const data = {
    settings: page.settings.useSettingsStore.getState(),
    models: page.models.useModelStore.getState(),
    notices: page.notices.useNoticesStore.getState(),
    jobs: page.jobs.useTranscriptionJobsStore.getState(),
  };
  return JSON.stringify(data, (_, value) => (value instanceof Set ? [...value] : value));
}

// Each case delivers the bad input and names the commands it may cause: an event none, an
// answer only the one read again.
type Case = { deliver: () => Promise<void>; sent: string[] };
const settingsOf = (p: Page) => p.settings.useSettingsStore.getState();
const modelsOf = (p: Page) => p.models.useModelStore.getState();
const fire = (event: string, payload: unknown): Case => ({
  deliver: async () => page.bridge.fire(event, payload),
  sent: [],
});
const answer = (command: string, value: unknown, read: (p: Page) => Promise<unknown>): Case => ({
  deliver: async () => {
    page.bridge.answer(command, value);
    await read(page);
  },
  sent: [command],
});

test.each([
  ['"notices-changed" with a list of records', fire("notices-changed", [{ id: 1 }])],
  ['"notices-changed" with a text', fire("notices-changed", "notices")],
  ['"notices-changed" with a bad level', fire("notices-changed", { notices: [{ ...notice, level: "fatal" }], raised: null })],
  ['"notices-changed" with a bad raised notice', fire("notices-changed", { notices: [], raised: "dictation" })],
  ['"transcription-job" with a text id', fire("transcription-job", { entry_id: "3", status: { state: "finished" } })],
  ['"transcription-job" with an unknown state', fire("transcription-job", { entry_id: 3, status: { state: "paused" } })],
  ['"transcription-job" running without a percentage', fire("transcription-job", { entry_id: 3, status: { state: "running" } })],
  ['"model-download-progress" without numbers', fire("model-download-progress", { model_id: "tiny", percentage: "50" })],
  ['"model-download-complete" with a record', fire("model-download-complete", { model_id: "tiny" })],
  ['"model-download-failed" with a text', fire("model-download-failed", "tiny")],
  ['"model-verification-started" without an id', fire("model-verification-started", null)],
  ['"settings-changed" with a text', fire("settings-changed", "theme")],
  ["settings answered as a text", answer("get_app_settings", "dark", (p) => settingsOf(p).refreshSettings())],
  ["settings answered as a list", answer("get_app_settings", [], (p) => settingsOf(p).refreshSettings())],
  ["defaults answered as a number", answer("get_default_settings", 3, (p) => settingsOf(p).loadDefaultSettings())],
  ["microphones without names", answer("get_available_microphones", [{ index: "2" }], (p) => settingsOf(p).refreshAudioDevices())],
  ["custom sounds as texts", answer("check_custom_sounds", { start: "yes", stop: "no" }, (p) => settingsOf(p).checkCustomSounds())],
  ["the update lock as a text", answer("is_update_checks_locked", "no", (p) => settingsOf(p).loadUpdateChecksLocked())],
  ["models as a record", answer("get_available_models", { models: [] }, (p) => modelsOf(p).loadModels())],
  ["models without ids", answer("get_available_models", [{ name: "x" }], (p) => modelsOf(p).loadModels())],
  ["the current model as a number", answer("get_current_model", 7, (p) => modelsOf(p).loadCurrentModel())],
  ["fetched models as a text", answer("fetch_post_process_models", "gpt", (p) => settingsOf(p).fetchPostProcessModels("openai"))],
])("%s changes nothing and warns once", async (_, { deliver, sent }) => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const before = snapshot();
  page.bridge.calls.length = 0;
  await deliver();
  await flush();
  expect(snapshot()).toBe(before);
  expect(warn).toHaveBeenCalledTimes(1);
  expect(page.bridge.calls.map((call) => call.cmd)).toEqual(sent);
});

test("a malformed settings answer is named in the warning, never shown: it holds API keys", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  page.bridge.answer("get_app_settings", { bindings: [], post_process_api_keys: { openai: "sk-secret" } });
  await settingsOf(page).refreshSettings();
  expect(warn).toHaveBeenCalledTimes(1);
  expect(JSON.stringify(warn.mock.calls)).not.toContain("sk-secret");
});
