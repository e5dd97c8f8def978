// The recording overlay's states that need the engine scripted, in the test host built over the
// engine's scripted build (noru-testhost-scripted, beside the host given): every model load
// lasts 2.6 s, every stream hears "hello" and fails as it ends, and every batch run fails. A streaming
// dictation shows "Loading model..." while its load lasts, stays open after it until the words
// come, and as it fails ends in a live notice that a click dismisses; a batch dictation ends in
// a notice on the compact card, which goes by itself after a while or at once on a click.
// Usage: node tests/browser/overlay_scripted.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

import { control, eventually, runHostTest, step, writeToneModel } from "./host.mjs";
import {
  TRANSCRIBE, compareShots, drawn, invoke, mainPage, overlayPage, pressKeys, releaseKeys, speak,
  waitDrawn,
} from "./overlay_page.mjs";

const KELVANO_ERR_BACKEND = 8;
const LOAD_MS = 2600;
const scenario = path.join(tmpdir(), `noru-overlay-scenario-${process.pid}.json`);
await writeFile(
  scenario,
  JSON.stringify({
    actions: [{ call: "kelvano_model_load_file", sleep_ms: LOAD_MS }],
    // A stream hears "hello" as soon as it is fed speech, and fails as it ends.
    stream: {
      feeds: Array.from({ length: 100 }, (_, i) => ({
        update: { result_changed: true, committed_changed: true, revision: i + 1 },
        text: { full: "hello", committed: "hello", tentative: "" },
      })),
      finalize: { status: KELVANO_ERR_BACKEND },
    },
    runs: [{ status: KELVANO_ERR_BACKEND }],
  }),
);
process.on("exit", () => rmSync(scenario, { force: true }));

const nothing = (d) => d.card === null;
const has = (d, modifier) => d.card?.split(" ").includes(modifier);
const FAILED = "Transcription Failed";

// Waits until `model` is loaded, or is not.
async function untilLoaded(main, model, is) {
  let status;
  const settled = async () => {
    status = await invoke(main, "get_model_load_status");
    return status.is_loaded === is && (!is || status.current_model === model);
  };
  assert.ok(await eventually(settled, LOAD_MS + 10_000), `${model} loaded ${!is}: ${JSON.stringify(status)}`);
}

async function check(host, browser, executable) {
  const appData = path.dirname(host.info.recordings);
  const modelsDir = path.join(appData, "models");
  await mkdir(modelsDir, { recursive: true });
  writeToneModel(executable, modelsDir);
  writeToneModel(executable, modelsDir, { id: "tone-live", name: "Tone Live", streaming: true });

  step("the main page prepares the streaming model, unloaded, in the live style");
  const main = await mainPage(host, browser);
  await invoke(main, "rescan_local_models");
  await invoke(main, "set_active_model", { modelId: "tone-live" });
  await invoke(main, "initialize_shortcuts");
  await invoke(main, "initialize_text_input");
  await invoke(main, "change_audio_feedback_setting", { enabled: false });
  await invoke(main, "change_overlay_style_setting", { style: "live" });
  await untilLoaded(main, "tone-live", true); // the selection's own load
  await invoke(main, "unload_model_manually");
  await untilLoaded(main, "tone-live", false);
  await speak(host, "a"); // the simulated microphone sends audio from its first speech on
  const page = await overlayPage(host, browser);

  step("a streaming dictation whose load lasts shows the card open, loading the model");
  await pressKeys(host, TRANSCRIBE);
  const armed = await waitDrawn(host, page, "the streaming card", (d) => has(d, "overlay-card--streaming"));
  assert.ok(!armed.ready && !has(armed, "overlay-card--open"), `opened before the load was slow: ${JSON.stringify(armed)}`);
  const loading = await waitDrawn(host, page, '"Loading model..."', (d) => d.live === "Loading model...");
  assert.ok(has(loading, "overlay-card--open"));
  assert.equal(loading.timer, "0:00", "the timer ran before the audio flowed");
  await compareShots(page, main, "slow-load");

  step("after the load the card stays open, empty, until the words come");
  const isLoaded = (d) => d.ready && d.live !== "Loading model...";
  const loaded = await waitDrawn(host, page, "the loaded card", isLoaded, LOAD_MS + 10_000);
  assert.ok(has(loaded, "overlay-card--open"), `closed after the load: ${JSON.stringify(loaded)}`);
  // The stream is fed once the microphone's audio reaches it; speech makes sure it does.
  if (loaded.live === "") await speak(host, "hello");
  await waitDrawn(host, page, "the words", (d) => d.live?.trim() === "hello");

  step("the take fails as it ends: a live notice, dismissed by a click");
  await releaseKeys(host, TRANSCRIBE);
  const live = await waitDrawn(host, page, "the live notice", (d) => d.notice === FAILED);
  assert.ok(has(live, "overlay-card--streaming") && has(live, "overlay-card--error"));
  assert.equal(live.live?.trim(), "hello", "the live notice lost the words");
  await compareShots(page, main, "live-notice");
  await page.locator(".overlay-card").click();
  await waitDrawn(host, page, "nothing after the dismissal", nothing);

  step("in the compact style a failed batch run shows its notice, which goes by itself");
  await invoke(main, "change_overlay_style_setting", { style: "minimal" });
  await invoke(main, "set_active_model", { modelId: "tone" });
  await untilLoaded(main, "tone", true);
  const dictate = async () => {
    await pressKeys(host, TRANSCRIBE);
    await waitDrawn(host, page, "the recording row", (d) => d.ready);
    await speak(host, "one");
    await releaseKeys(host, TRANSCRIBE);
    return waitDrawn(host, page, "the notice", (d) => d.notice === FAILED);
  };
  const notice = await dictate();
  assert.ok(has(notice, "overlay-card--compact") && has(notice, "overlay-card--error"));
  assert.equal(notice.row, "overlay-row overlay-row--notice");
  await compareShots(page, main, "notice");
  await waitDrawn(host, page, "nothing once the notice went", nothing, 10_000);

  step("a click on the notice takes it off at once");
  await dictate();
  const clicked = Date.now();
  await page.locator(".overlay-card").click();
  await waitDrawn(host, page, "nothing after the click", nothing);
  assert.ok(Date.now() - clicked < 3000, "the notice stayed until it went by itself");
  assert.equal((await control(host, "/target")).text, "");
  assert.ok(nothing(await drawn(page)));
}

runHostTest("overlay_scripted.test.mjs", check, {
  tail: 60,
  hostOf: (given) => `${given}-scripted`,
  env: { KELVANO_TEST_SCENARIO: scenario },
});
