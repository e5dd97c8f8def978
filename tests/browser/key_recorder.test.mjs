// The shortcut recorder with the core's keyboard hook: keys pressed on the (simulated) keyboard
// are drawn in the box as they come and the chord is stored on release; a page closed while
// recording leaves the core free to record for the next page.
// Usage: node tests/browser/key_recorder.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";

import { control, eventually, invokeIn, runHostTest, step } from "./host.mjs";

const VK_LCONTROL = 0xa2;
const VK_K = 0x4b;

const key = (host, vk, pressed) => control(host, "/key", { vk, pressed });

async function openMainView(browser, url) {
  const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
  await page.goto(url);
  await page.waitForSelector("[data-main-view]");
  return page;
}

async function check(host, browser) {
  const { url } = await control(host, "/page-url", { label: "main" });
  const first = await browser.newPage();
  await first.goto(url);
  assert.deepEqual(await invokeIn(first, "complete_onboarding"), { value: null });
  await first.close();

  const page = await openMainView(browser, url);
  const { value: settings } = await invokeIn(page, "get_app_settings");
  assert.equal(settings.keyboard_implementation, "zalto_keys");
  const box = page.getByTestId("shortcut-transcribe");

  step("a click on the box starts recording through the core's hook");
  await box.click();
  await page.waitForSelector('[data-testid=shortcut-transcribe][aria-pressed=true]');

  step("each key is drawn as it goes down");
  await key(host, VK_LCONTROL, true);
  await page.getByTestId("shortcut-transcribe").filter({ hasText: /^Left Ctrl$/ }).waitFor();
  await key(host, VK_K, true);
  await page.getByTestId("shortcut-transcribe").filter({ hasText: /^Left Ctrl \+ K$/ }).waitFor();

  step("releasing the key stores the chord and ends the recording");
  await key(host, VK_K, false);
  await key(host, VK_LCONTROL, false);
  await page.waitForSelector('[data-testid=shortcut-transcribe][aria-pressed=false]');
  assert.equal(await box.textContent(), "Left Ctrl + K");
  const stored = await eventually(async () => {
    const { value } = await invokeIn(page, "get_app_settings");
    return value.bindings.transcribe.current_binding === "ctrl_left+k";
  });
  assert.ok(stored, "the new chord was not stored");

  step("a page closed while recording leaves the core free to record again");
  await box.click();
  await page.waitForSelector('[data-testid=shortcut-transcribe][aria-pressed=true]');
  await page.close();
  const next = await openMainView(browser, url);
  let answer;
  const started = await eventually(async () => {
    answer = await invokeIn(next, "start_zalto_keys_recording", { bindingId: "transcribe" });
    return !answer.error;
  });
  assert.ok(started, `the next page's recording was refused: ${JSON.stringify(answer)}`);
  assert.deepEqual(await invokeIn(next, "stop_zalto_keys_recording"), { value: null });
}

runHostTest("key_recorder.test.mjs", check);
