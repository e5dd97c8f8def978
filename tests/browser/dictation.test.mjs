// A whole dictation in the running program: the main page prepares shortcuts and text input as
// the web UI does, a key goes down, tone speech reaches the microphone, the key comes up, and
// the words arrive in the focused application, with a history row and its recording, for
// every paste method that types something; then a take post-processed by a provider.
// Usage: node tests/browser/dictation.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chmod, mkdir, readFile, readdir, writeFile } from "node:fs/promises";
import path from "node:path";

import {
  control, eventually, invokeIn, runHostTest, startFixtureChat, step, writeToneModel,
} from "./host.mjs";


const VK_LCONTROL = 0xa2;
const VK_LSHIFT = 0xa0;
const VK_SPACE = 0x20;
const VK_ESCAPE = 0x1b;


async function invoke(page, name, args = {}) {
  const answer = await invokeIn(page, name, args);
  assert.ok(!("error" in answer), `${name} failed: ${answer.error}`);
  return answer.value;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Holds the chord down while `text` is spoken into the microphone, then lets go. Long enough
// past the hold threshold, so the release ends the recording.
async function dictate(host, text, keys = [VK_LCONTROL]) {
  for (const vk of keys) await control(host, "/key", { vk, pressed: true });
  await control(host, "/key", { vk: VK_SPACE, pressed: true });
  const { seconds } = await control(host, "/speak", { text, language: "en" });
  await sleep(seconds * 1000 + 400);
  await control(host, "/key", { vk: VK_SPACE, pressed: false });
  for (const vk of [...keys].reverse()) await control(host, "/key", { vk, pressed: false });
}

// The paste's modifiers come up a moment after its text arrived.
async function assertNoKeyDown(host) {
  let last = null;
  const released = await eventually(async () => (last = await control(host, "/target")).keys_down.length === 0);
  assert.ok(released, `keys left down in the target: ${JSON.stringify(last?.keys_down)}`);
}

// What the focused application holds once it has `expected` (case and punctuation aside).
async function targetText(host, expected) {
  const normal = (text) => text.toLowerCase().replace(/[^a-z\[\] ]/g, "").trim();
  let last = null;
  const arrived = await eventually(async () => {
    last = await control(host, "/target");
    return normal(last.text).includes(normal(expected));
  }, 30_000);
  assert.ok(arrived, `the target never received "${expected}": ${JSON.stringify(last)}`);
  return last;
}

async function historyEntries(page) {
  const entries = await invoke(page, "get_history_entries");
  return Array.isArray(entries) ? entries : entries.entries;
}
const historyRows = async (page) => (await historyEntries(page)).length;

async function check(host, browser, executable) {
  const { recordings } = host.info;
  const appData = path.dirname(recordings);

  step("the main page prepares the model, the shortcuts and text input");
  const modelsDir = path.join(appData, "models");
  await mkdir(modelsDir, { recursive: true });
  writeToneModel(executable, modelsDir);
  const { url } = await control(host, "/page-url", { label: "main" });
  const page = await (await browser.newContext()).newPage();
  assert.equal((await page.goto(url)).status(), 200);
  await invoke(page, "rescan_local_models");
  await invoke(page, "set_active_model", { modelId: "tone" });
  await invoke(page, "initialize_shortcuts");
  await invoke(page, "initialize_text_input");
  await invoke(page, "change_audio_feedback_setting", { enabled: false });
  await invoke(page, "update_history_limit", { limit: 50 });

  const takes = [
    { method: "ctrl_v", text: "one two" },
    { method: "direct", text: "three four" },
    { method: "shift_insert", text: "five six" },
    { method: "ctrl_shift_v", text: "seven eight" },
    { method: "ctrl_v", text: "nine ten", reliable: true },
    { method: "shift_insert", text: "eleven", reliable: true },
  ];
  for (const take of takes) {
    step(`a dictation pasted by ${take.method}${take.reliable ? " through the reliable hand-over" : ""}`);
    await control(host, "/target", { focus: {} });
    await invoke(page, "change_paste_method_setting", { method: take.method });
    await invoke(page, "change_reliable_paste_setting", { enabled: !!take.reliable });
    await dictate(host, take.text);
    await targetText(host, take.text);
    await assertNoKeyDown(host);
  }

  step("every take has its history row and its recording");
  const list = await historyEntries(page);
  assert.deepEqual(
    list.map((entry) => entry.transcription_text.toLowerCase()).reverse(),
    takes.map((take) => take.text),
  );
  for (const entry of list) {
    assert.ok(existsSync(path.join(recordings, entry.file_name)), `no WAV for ${entry.file_name}`);
  }

  step("the external script gets the text as its one argument");
  const script = path.join(appData, "paste-script.sh");
  const out = path.join(appData, "pasted.txt");
  await writeFile(script, `#!/bin/sh\n[ "$#" -eq 1 ] || exit 9\nprintf '%s' "$1" > '${out}'\n`);
  await chmod(script, 0o755);
  await invoke(page, "change_external_script_path_setting", { path: script });
  await invoke(page, "change_paste_method_setting", { method: "external_script" });
  await invoke(page, "change_reliable_paste_setting", { enabled: false });
  await dictate(host, "twelve thirteen");
  assert.ok(await eventually(() => existsSync(out), 30_000), "the script never ran");
  assert.match((await readFile(out, "utf8")).toLowerCase(), /twelve thirteen/);

  step("a post-processed take pastes the provider's answer");
  const chat = await startFixtureChat(executable);
  try {
    await invoke(page, "change_paste_method_setting", { method: "ctrl_v" });
    await invoke(page, "set_post_process_provider", { providerId: "custom" });
    await invoke(page, "change_post_process_base_url_setting", { providerId: "custom", baseUrl: chat.base });
    await invoke(page, "change_post_process_model_setting", { providerId: "custom", model: "fixture-model" });
    await invoke(page, "change_post_process_enabled_setting", { enabled: true });
    const prompt = await invoke(page, "add_post_process_prompt", { name: "Tidy", prompt: "Tidy: ${output}" });
    await invoke(page, "set_post_process_selected_prompt", { id: prompt.id });
    await control(host, "/target", { focus: {} });
    await dictate(host, "fourteen", [VK_LCONTROL, VK_LSHIFT]);
    const received = await targetText(host, "[polished]");
    assert.match(received.text.toLowerCase(), /fourteen/);
  } finally {
    chat.child.kill("SIGTERM");
  }

  step("a tapped dictation cancelled while it records types nothing and keeps no row");
  await control(host, "/target", { focus: {} });
  const rowsBefore = await historyRows(page);
  // A tap shorter than the hold threshold keeps the recording on until the next press.
  await control(host, "/key", { vk: VK_LCONTROL, pressed: true });
  await control(host, "/key", { vk: VK_SPACE, pressed: true });
  await control(host, "/key", { vk: VK_SPACE, pressed: false });
  await control(host, "/key", { vk: VK_LCONTROL, pressed: false });
  const { seconds } = await control(host, "/speak", { text: "never typed", language: "en" });
  await sleep(seconds * 1000);
  await control(host, "/key", { vk: VK_ESCAPE, pressed: true });
  await control(host, "/key", { vk: VK_ESCAPE, pressed: false });
  await sleep(2000);
  assert.equal((await control(host, "/target")).text, "");
  assert.equal(await historyRows(page), rowsBefore);

  step("the next dictation after the cancel is typed");
  await dictate(host, "after cancel");
  await targetText(host, "after cancel");

  step("an elevated target receives nothing and no key stays down");
  await control(host, "/target", { focus: { elevated: true } });
  await dictate(host, "fifteen");
  await sleep(3000);
  const blocked = await control(host, "/target");
  assert.equal(blocked.text, "");
  await assertNoKeyDown(host);
}

runHostTest("dictation.test.mjs", check, { tail: 60 });
