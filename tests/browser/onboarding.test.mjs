// A first start as the user lives it, in the running program: the languages, the microphone
// permission (denied, then allowed in the system settings while the page waits), the model
// download from a loopback hub, the shortcut demo with a new chord from the keyboard, the two
// practice dictations into the focused application, and the finish; then the History section
// with those dictations: one played, a file transcribed into a new row, a row deleted.
// Usage: node tests/browser/onboarding.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { copyFile, stat } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";

import {
  control,
  eventually,
  invokeIn,
  runHostTest,
  servedModels,
  startFixtureHub,
  step,
} from "./host.mjs";

const VK_LCONTROL = 0xa2;
const VK_K = 0x4b;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The hub serves the model the onboarding offers for English, padded and paced so that its
// download reports progress for a few seconds.
const hub = startFixtureHub(process.argv[2] ?? "", ["--pad", String(6 << 20), "--rate", String(1 << 20)]);
const hubUrl = await hub.url;

// Gives the test host the digest and size of the model file the hub serves.
async function trustServedFiles(host, page) {
  const served = await servedModels(page, hubUrl);
  assert.equal(served.length, 1, "the hub should serve one model");
  await control(host, "/catalog-file", served[0].file);
}

const onStep = (page, name, timeout = 30_000) =>
  page.waitForSelector(`[data-onboarding][data-step="${name}"]`, { timeout });
const press = (page, name) => page.getByRole("button", { name, exact: true }).click();
const key = (host, vk, pressed) => control(host, "/key", { vk, pressed });

// What the focused application holds once it has `expected` (case and punctuation aside).
async function targetHas(host, expected) {
  const normal = (text) => text.toLowerCase().replace(/[^a-z ]/g, "").trim();
  let last = null;
  const arrived = await eventually(async () => {
    last = await control(host, "/target");
    return normal(last.text).includes(expected);
  }, 30_000);
  assert.ok(arrived, `the target never received "${expected}": ${JSON.stringify(last)}`);
}

async function bubble(page, id, timeout = 30_000) {
  await page.waitForSelector(`[data-try-bubble="${id}"]`, { timeout });
}

async function check(host, browser) {
  const { url } = await control(host, "/page-url", { label: "main" });
  await control(host, "/consent", { value: "Deny" });
  await control(host, "/target", { focus: {} });
  const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
  await page.goto(url);
  await trustServedFiles(host, page);
  await page.evaluate(async () => {
    const { listen } = await import("/__noru/bridge.js");
    window.__progress = 0;
    await listen("model-download-progress", () => window.__progress++);
  });

  step("welcome: six steps, as the microphone is denied; English is chosen");
  await onStep(page, "welcome");
  assert.equal(await page.locator(".onboarding-progress").getAttribute("aria-label"), "Step 1 of 6");
  await press(page, "Continue");

  step("permissions: Allow waits until the system settings allow the microphone");
  await onStep(page, "permissions");
  await press(page, "Allow");
  await page.getByText("Waiting", { exact: true }).waitFor();
  await control(host, "/consent", { value: "Allow" });
  await page.getByText("Allowed", { exact: true }).waitFor();
  await press(page, "Continue");

  step("model: the recommended model downloads by itself, with progress");
  await onStep(page, "model");
  await page.getByText(/^Downloading\. This happens once\.$/).waitFor();
  await page.getByText("Installed. Continue to try it.").waitFor({ timeout: 60_000 });
  assert.ok((await page.evaluate(() => window.__progress)) > 1, "no download progress was heard");
  await press(page, "Continue");

  step("demo: a new chord from the keyboard becomes the shortcut");
  await onStep(page, "demo");
  await page.locator("[data-shortcut-button]").click();
  await page.waitForSelector("[data-shortcut-button][aria-pressed=true]");
  await key(host, VK_LCONTROL, true);
  await key(host, VK_K, true);
  await key(host, VK_K, false);
  await key(host, VK_LCONTROL, false);
  await page.waitForSelector("[data-shortcut-button][aria-pressed=false]");
  const stored = await eventually(async () => {
    const { value } = await invokeIn(page, "get_app_settings");
    return value.bindings.transcribe.current_binding === "ctrl_left+k";
  });
  assert.ok(stored, "the demo's chord was not stored");
  await press(page, "Try it yourself");

  step("try: a dictation holding the shortcut passes the first lesson");
  await onStep(page, "try");
  await page.waitForSelector('[data-try-bubble][data-lesson="hold"]');
  await key(host, VK_LCONTROL, true);
  await key(host, VK_K, true);
  const { seconds } = await control(host, "/speak", { text: "hold it down", language: "en" });
  await sleep(seconds * 1000 + 400);
  await key(host, VK_K, false);
  await key(host, VK_LCONTROL, false);
  await targetHas(host, "hold it down");
  await page.waitForSelector('[data-try-bubble][data-lesson="tap"]', { timeout: 30_000 });

  step("try: a dictation tapping the shortcut twice passes the second");
  await key(host, VK_LCONTROL, true);
  await key(host, VK_K, true);
  await key(host, VK_K, false);
  await key(host, VK_LCONTROL, false);
  const tap = await control(host, "/speak", { text: "tap to talk", language: "en" });
  await sleep(tap.seconds * 1000 + 400);
  await key(host, VK_LCONTROL, true);
  await key(host, VK_K, true);
  await key(host, VK_K, false);
  await key(host, VK_LCONTROL, false);
  await targetHas(host, "tap to talk");
  const lessons = await eventually(async () => {
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem("noru.onboarding") ?? "{}"));
    return record.lessons?.hold === true && record.lessons?.tap === true;
  }, 30_000);
  assert.ok(lessons, "the lessons passed were not stored");
  assert.equal(await page.locator("textarea").inputValue(), "", "the page wrote into its note");

  step("done: the finish panel's Done completes the onboarding");
  await page.waitForSelector("[data-try-panel]", { timeout: 30_000 });
  await page.locator("[data-try-done]").click();
  await page.waitForSelector("[data-main-view]");
  const { value: settings } = await invokeIn(page, "get_app_settings");
  assert.equal(settings.onboarding_completed, true);
  assert.equal(await page.evaluate(() => localStorage.getItem("noru.onboarding")), null);

  await checkHistory(host, page);
}

const cards = (page) => page.locator("[data-history-entry]");
const cardTexts = (page) => cards(page).allTextContents();

async function checkHistory(host, page) {
  step("History lists both dictations");
  await page.locator("nav.sidebar button", { hasText: /^History$/ }).click();
  await page.waitForSelector('[data-section-content="history"]');
  assert.ok(await eventually(async () => (await cards(page).count()) === 2), "not two rows");
  const texts = (await cardTexts(page)).map((text) => text.toLowerCase());
  assert.ok(texts[0].includes("tap to talk") && texts[1].includes("hold it down"), JSON.stringify(texts));

  step("a recording plays from its local-file URL");
  const first = cards(page).first();
  await first.getByRole("button", { name: "Play" }).click();
  const duration = await eventually(async () => {
    const value = await first.locator("audio").evaluate((audio) => audio.duration);
    return Number.isFinite(value) && value > 0;
  });
  assert.ok(duration, "the audio element never got a duration");
  await first.getByRole("button", { name: "Pause" }).click();

  step("Transcribe File adds a row, live, with the file's text");
  const { value: list } = await invokeIn(page, "get_history_entries", { cursor: null, limit: 10 });
  const held = list.entries.find((entry) => entry.transcription_text.toLowerCase().includes("hold"));
  const file = path.join(host.info.root, "spoken.wav");
  await copyFile(path.join(host.info.recordings, held.file_name), file);
  await control(host, "/dialog-answer", { paths: [file] });
  await page.getByRole("button", { name: "Transcribe File" }).click();
  assert.ok(await eventually(async () => (await cards(page).count()) === 3, 30_000), "no new row");
  const added = cards(page).first();
  const transcribed = await eventually(
    async () => (await added.textContent()).toLowerCase().includes("hold it down"),
    30_000,
  );
  assert.ok(transcribed, `the new row reads ${await added.textContent()}`);
  assert.equal((await stat(file)).isFile(), true, "the picked file was moved");

  step("a deleted row goes, with its recording");
  const { value: after } = await invokeIn(page, "get_history_entries", { cursor: null, limit: 10 });
  const newest = after.entries[0];
  const wav = path.join(host.info.recordings, newest.file_name);
  assert.ok(existsSync(wav), `no recording ${wav}`);
  await added.getByRole("button", { name: "Delete entry" }).click();
  assert.ok(await eventually(async () => (await cards(page).count()) === 2), "the row stayed");
  assert.ok(await eventually(() => !existsSync(wav)), "the deleted row's recording stayed");
}

runHostTest("onboarding.test.mjs", check, { env: { HF_ENDPOINT: hubUrl } });
