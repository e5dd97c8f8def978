// The IPC surface as the web UI sees it: the generated wrappers (ui/src/bindings.ts over
// ui/src/ipc.ts, compiled as they stand) run in a page of the running program, through the
// bridge, with commands of each answer shape, and a typed event heard after the core raises a
// notice.
// Usage: node tests/browser/ipc.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { control, eventually, runHostTest, step } from "./host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRequire = createRequire(path.join(here, "../../ui/package.json"));
const ts = uiRequire("typescript");

// The settings object's keys, in the order of its description.
const SETTINGS_KEYS = [
  "settings_schema_version", "bindings", "shortcut_activation", "hold_threshold_ms",
  "audio_feedback", "audio_feedback_volume", "sound_theme", "start_hidden", "autostart_enabled",
  "update_checks_enabled", "show_whats_new_on_update", "whats_new_last_seen_version",
  "selected_model", "onboarding_completed", "always_on_microphone", "selected_microphone",
  "selected_channel", "clamshell_microphone", "selected_output_device", "translate_to_english",
  "selected_language", "spoken_languages", "overlay_position", "debug_mode", "log_level",
  "custom_words", "model_unload_timeout", "word_correction_threshold", "history_limit",
  "recording_retention_period", "paste_method", "clipboard_handling", "auto_submit",
  "auto_submit_key", "post_process_enabled", "post_process_provider_id", "post_process_providers",
  "post_process_api_keys", "post_process_models", "post_process_prompts",
  "post_process_selected_prompt_id", "mute_while_recording", "append_trailing_space",
  "app_language", "theme", "experimental_enabled", "lazy_stream_close", "airpods_mode",
  "keyboard_implementation", "show_tray_icon", "paste_delay_ms", "paste_delay_after_ms",
  "reliable_paste", "typing_tool", "external_script_path", "filler_word_removal_enabled",
  "custom_filler_words", "chinese_script", "transcribe_accelerator", "transcribe_gpu_device",
  "extra_recording_buffer_ms", "vad_enabled", "vad_backend", "long_form_chunking",
  "language_detection", "language_detection_window_secs", "overlay_style",
];


// The two modules as the page loads them: TypeScript without its types, served from the page's
// own origin so that its script policy lets them in.
async function compiledModules() {
  const modules = {};
  for (const name of ["ipc", "bindings"]) {
    const source = await readFile(path.join(here, `../../ui/src/${name}.ts`), "utf8");
    modules[`/__test/${name}.js`] = ts.transpileModule(source, {
      compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
    }).outputText;
  }
  return modules;
}

// Calls `commands[wrapper](...args)` in the page: how it settled, as the page saw it.
function call(page, wrapper, ...args) {
  return page.evaluate(
    async ([wrapper, args]) => {
      const { commands } = await import("/__test/bindings.js");
      // A value the bridge cannot send, for the case of a failing page.
      const decoded = args.map((a) => (a === "<bigint>" ? 10n : a));
      try {
        const value = await commands[wrapper](...decoded);
        return { resolved: value === undefined ? "<nothing>" : value };
      } catch (error) {
        return error instanceof Error ? { threw: error.constructor.name } : { rejected: error };
      }
    },
    [wrapper, args],
  );
}

const ok = (data) => ({ resolved: { status: "ok", data } });

async function check(host, browser) {
  const modules = await compiledModules();
  const { url } = await control(host, "/page-url", { label: "main" });
  const page = await (await browser.newContext()).newPage();
  await page.route(
    (u) => u.pathname in modules,
    (route) =>
      route.fulfill({ contentType: "text/javascript", body: modules[new URL(route.request().url()).pathname] }),
  );
  assert.equal((await page.goto(url)).status(), 200);

  step("a result-wrapped command answers its value: the settings, keys in order, API keys plain");
  assert.deepEqual(await call(page, "changePostProcessApiKeySetting", "openai", "sk-plain-1"), ok(null));
  const settings = await call(page, "getAppSettings");
  assert.equal(settings.resolved?.status, "ok", JSON.stringify(settings));
  assert.deepEqual(Object.keys(settings.resolved.data), SETTINGS_KEYS);
  assert.equal(settings.resolved.data.post_process_api_keys.openai, "sk-plain-1");

  step("a result-wrapped command answers null for an unknown model");
  assert.deepEqual(await call(page, "getModelInfo", "no-such-model"), ok(null));

  step("set_log_level takes a name and a number, and refuses 0 as a result, not a throw");
  assert.deepEqual(await call(page, "setLogLevel", "WARN"), ok(null));
  assert.deepEqual(await call(page, "setLogLevel", 4), ok(null));
  const refused = await call(page, "setLogLevel", 0);
  assert.equal(refused.resolved?.status, "error", JSON.stringify(refused));
  assert.match(refused.resolved.error, /^invalid args `level` for command `set_log_level`: .*1-5/);

  step("a script error while invoking is thrown, whatever the shape");
  assert.deepEqual(await call(page, "getModelInfo", "<bigint>"), { threw: "TypeError" });
  assert.deepEqual(await call(page, "getLanguageStatus", "<bigint>"), { threw: "TypeError" });

  step("bare and no-result commands");
  assert.deepEqual(await call(page, "isPortable"), { resolved: false });
  assert.deepEqual(await call(page, "cancelOperation"), { resolved: "<nothing>" });
  const wrongSource = await call(page, "dismissNotice", "nowhere", "PasteFailed");
  assert.match(String(wrongSource.rejected), /^invalid args `source` for command `dismiss_notice`: /,
               JSON.stringify(wrongSource));

  step("notices-changed is heard through the typed events, from any source and on the window");
  await page.evaluate(async () => {
    const { events } = await import("/__test/bindings.js");
    const { getCurrentWindow } = await import("/__test/ipc.js");
    window.heard = { any: [], window: [] };
    await events.noticesChanged.listen((e) => window.heard.any.push(e.payload));
    await events.noticesChanged(getCurrentWindow()).once((e) => window.heard.window.push(e.payload));
  });
  const notice = { code: "PasteFailed", level: "warning", source: "dictation", detail: "the editor" };
  await control(host, "/raise-notice", notice);
  const heard = () => page.evaluate(() => window.heard);
  assert.ok(await eventually(async () => (await heard()).any.length === 1 && (await heard()).window.length === 1),
            `notices-changed was not heard: ${JSON.stringify(await heard())}`);
  const raised = (await heard()).any[0];
  assert.deepEqual(raised.raised, notice);
  assert.deepEqual(raised.notices, [notice]);
  assert.deepEqual(await call(page, "getActiveNotices"), { resolved: [notice] });

  step("a dismissal answers nothing, is heard by the listener and not by the spent once");
  assert.deepEqual(await call(page, "dismissNotice", "dictation", "PasteFailed"), { resolved: "<nothing>" });
  assert.ok(await eventually(async () => (await heard()).any.length === 2));
  assert.deepEqual((await heard()).any[1], { notices: [], raised: null });
  assert.equal((await heard()).window.length, 1);
}

runHostTest("ipc.test.mjs", check);
