// The recording overlay in the running program, each state reached as a user reaches it: a
// dictation by the simulated keyboard and microphone in the compact style (recording, arming
// then ready; transcribing; processing by a slow provider), a cancel by its button, a streaming
// dictation in the live style (listening with text, working while transcribing and while
// polishing), and what a broken payload does to it. Screenshots of the settled states are
// compared with baselines. The scripted engine's states are in overlay_scripted.test.mjs.
// Usage: node tests/browser/overlay.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";

import { control, runHostTest, startFixtureChat, step, writeToneModel } from "./host.mjs";
import {
  POST_PROCESS, TRANSCRIBE, compareShots, drawn, drawnCount, drawnSince, invoke, mainPage,
  overlayPage, pressKeys, releaseKeys, sleep, speak, waitDrawn,
} from "./overlay_page.mjs";

// Long enough to look at a state that would otherwise pass in a moment.
const HOLD_MS = 2500;

const nothing = (d) => d.card === null;
const has = (d, modifier) => d.card?.split(" ").includes(modifier);

async function check(host, browser, executable) {
  const appData = path.dirname(host.info.recordings);
  const modelsDir = path.join(appData, "models");
  await mkdir(modelsDir, { recursive: true });
  writeToneModel(executable, modelsDir, { extra: [`kelvano.compute_ms=u32:${HOLD_MS}`] });
  writeToneModel(executable, modelsDir, { id: "tone-live", name: "Tone Live", streaming: true });
  const chat = await startFixtureChat(executable, ["--delay-ms", String(HOLD_MS)]);

  step("the main page prepares the models, the shortcuts, text input and a provider");
  const main = await mainPage(host, browser);
  await invoke(main, "rescan_local_models");
  await invoke(main, "set_active_model", { modelId: "tone" });
  await invoke(main, "initialize_shortcuts");
  await invoke(main, "initialize_text_input");
  await invoke(main, "change_audio_feedback_setting", { enabled: false });
  await invoke(main, "change_overlay_style_setting", { style: "minimal" });
  await invoke(main, "set_post_process_provider", { providerId: "custom" });
  await invoke(main, "change_post_process_base_url_setting", { providerId: "custom", baseUrl: chat.base });
  await invoke(main, "change_post_process_model_setting", { providerId: "custom", model: "fixture-model" });
  await invoke(main, "change_post_process_enabled_setting", { enabled: true });
  const prompt = await invoke(main, "add_post_process_prompt", { name: "Tidy", prompt: "Tidy: ${output}" });
  await invoke(main, "set_post_process_selected_prompt", { id: prompt.id });

  // The simulated microphone sends audio, silence included, from its first speech on.
  await speak(host, "a");

  step("the overlay's page is open, listening and draws nothing");
  const page = await overlayPage(host, browser);
  assert.ok(nothing(await drawn(page)));

  step("a key press shows the compact card recording: the arming look, then the ready one");
  await control(host, "/target", { focus: {} });
  let from = await drawnCount(page);
  await pressKeys(host, TRANSCRIBE);
  const ready = await waitDrawn(host, page, "the ready recording row", (d) => d.ready);
  const arming = (await drawnSince(page, from)).find((d) => d.arming);
  assert.ok(arming && !arming.ready && has(arming, "overlay-card--compact"), "no arming look was drawn");
  assert.deepEqual(arming.bars, Array(9).fill(6));
  assert.equal(ready.timer, null, "the compact card has no timer");
  assert.equal(ready.bars.length, 9);
  await sleep(600); // the silence brings the bars down
  assert.deepEqual((await drawn(page)).bars, Array(9).fill(3));
  await compareShots(page, main, "recording");

  step("the speech moves the bars; the release shows the card transcribing");
  const spoken = speak(host, "one two");
  const moving = await waitDrawn(host, page, "bars that move", (d) => d.bars.some((h) => h > 3));
  assert.ok(moving.bars.every((h) => h >= 3 && h <= 18), `bars out of bounds: ${moving.bars}`);
  await spoken;
  await releaseKeys(host, TRANSCRIBE);
  const transcribing = await waitDrawn(host, page, "the card transcribing", (d) => d.label === "Transcribing...");
  assert.ok(has(transcribing, "overlay-card--busy"));
  await compareShots(page, main, "transcribing");
  await waitDrawn(host, page, "nothing once the text is typed", nothing);
  assert.match((await control(host, "/target")).text.toLowerCase(), /one two/);

  step("a post-processed take shows the card processing while the provider answers");
  await pressKeys(host, POST_PROCESS);
  await waitDrawn(host, page, "the recording row", (d) => d.ready);
  await speak(host, "three");
  await releaseKeys(host, POST_PROCESS);
  const processing = await waitDrawn(host, page, "the card processing", (d) => d.label === "Processing...", 30_000);
  assert.ok(has(processing, "overlay-card--busy"));
  await compareShots(page, main, "processing");
  await waitDrawn(host, page, "nothing once the answer is typed", nothing, 30_000);

  step("the cancel button ends a recording: nothing typed, the overlay gone");
  await control(host, "/target", { focus: {} });
  await pressKeys(host, TRANSCRIBE);
  await releaseKeys(host, TRANSCRIBE); // a tap: the recording goes on until the next press
  await waitDrawn(host, page, "the recording row", (d) => d.ready);
  await speak(host, "never typed");
  await page.getByRole("button", { name: "cancel" }).click();
  await waitDrawn(host, page, "nothing after the cancel", nothing);
  await sleep(1000);
  assert.equal((await control(host, "/target")).text, "");

  step("in the live style a streaming dictation shows its words as they are heard");
  await invoke(main, "change_overlay_style_setting", { style: "live" });
  await invoke(main, "set_active_model", { modelId: "tone-live" });
  await control(host, "/target", { focus: {} });
  await pressKeys(host, TRANSCRIBE);
  const listening = await waitDrawn(host, page, "the streaming card", (d) => has(d, "overlay-card--streaming") && d.ready);
  assert.ok(!has(listening, "overlay-card--open"), "the card opened before any word");
  await speak(host, "hello world");
  const heard = await waitDrawn(host, page, "the words", (d) => d.live?.trim() === "hello world");
  assert.ok(has(heard, "overlay-card--open"));
  assert.match(heard.timer ?? "", /^0:0\d$/);
  await compareShots(page, main, "streaming", { mask: [".overlay-timer"] });
  from = await drawnCount(page);
  await releaseKeys(host, TRANSCRIBE);
  await waitDrawn(host, page, "nothing once the text is typed", nothing);
  const working = (await drawnSince(page, from)).find((d) => has(d, "overlay-card--streaming") && d.label === "Transcribing...");
  assert.ok(working, "the card was never drawn working while transcribing");
  assert.match((await control(host, "/target")).text.toLowerCase(), /hello world/);

  step("a streaming take post-processed shows the card working while it is polished");
  await pressKeys(host, POST_PROCESS);
  await waitDrawn(host, page, "the streaming card", (d) => has(d, "overlay-card--streaming") && d.ready);
  await speak(host, "four");
  await releaseKeys(host, POST_PROCESS);
  const polishing = await waitDrawn(host, page, "the card polishing", (d) => d.label === "Processing...", 30_000);
  assert.ok(has(polishing, "overlay-card--streaming"));
  await compareShots(page, main, "polishing", { mask: [".overlay-timer"] });
  await waitDrawn(host, page, "nothing once the answer is typed", nothing, 30_000);

  step("broken levels and a notice without a code change nothing; the next good level shows");
  await invoke(main, "change_overlay_style_setting", { style: "minimal" });
  await control(host, "/overlay", { show: "recording" });
  await control(host, "/emit", { event: "recording-ready" });
  await waitDrawn(host, page, "the recording row", (d) => d.ready);
  const broken = [["a", "b", null, {}], [-1, -5, -1e308, -0], "not an array", { 0: 1 }];
  for (const payload of broken) await control(host, "/emit", { event: "mic-level", payload });
  await control(host, "/emit", { event: "overlay-notice", payload: { level: "error", source: "dictation" } });
  await sleep(200);
  const after = await drawn(page);
  assert.ok(after.ready && after.notice === null, `a broken payload changed the card: ${JSON.stringify(after)}`);
  assert.deepEqual(after.bars, Array(9).fill(3));
  // A level of 0.5 from silence: 3 + (0.5 × 0.3)^0.7 × 15 pixels.
  await control(host, "/emit", { event: "mic-level", payload: Array(16).fill(0.5) });
  const good = await waitDrawn(host, page, "the next good level", (d) => d.bars.some((h) => h > 3));
  for (const h of good.bars) assert.ok(Math.abs(h - (3 + 0.15 ** 0.7 * 15)) < 0.01, `the good level drew ${good.bars}`);
  for (const payload of [Array(16).fill(1e308), Array(10_000).fill(1)])
    await control(host, "/emit", { event: "mic-level", payload });
  await waitDrawn(host, page, "the highest bars", (d) => d.bars.every((h) => h === 18));
  await control(host, "/overlay", { hide: true });
  await waitDrawn(host, page, "nothing after the hide", nothing);
  chat.child.kill("SIGTERM");
}

runHostTest("overlay.test.mjs", check, { tail: 60 });
