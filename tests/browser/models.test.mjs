// The Models section against a loopback model hub: the model for the user's languages is
// downloaded (with progress), taken into use (the footer's selector shows it ready) and deleted
// (downloadable again).
// Usage: node tests/browser/models.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { control, invokeIn, runHostTest, servedModels, startFixtureHub, step } from "./host.mjs";

// The hub's model file is padded and paced so that the download lasts about a second and
// reports progress.
const hub = startFixtureHub(process.argv[2] ?? "", ["--pad", String(3 << 20), "--rate", String(1 << 20)]);
const hubUrl = await hub.url;

const card = (page) => page.locator("[data-language-model-card]");
const section = (page, name) =>
  page.locator("nav.sidebar button", { hasText: new RegExp(`^${name}$`) }).click();

async function check(host, browser) {
  const { url } = await control(host, "/page-url", { label: "main" });
  const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
  await page.goto(url);
  assert.deepEqual(await invokeIn(page, "complete_onboarding"), { value: null });
  assert.deepEqual(await invokeIn(page, "change_spoken_languages_setting", { languages: ["en"] }), {
    value: null,
  });

  step("the hub serves the model the section offers for English");
  const served = await servedModels(page, hubUrl);
  assert.equal(served.length, 1, `the hub serves ${served.map((s) => s.model.id)}`);
  const [{ model, file }] = served;
  const given = await control(host, "/catalog-file", file);
  assert.deepEqual(given, { sha256: file.sha256, size: file.size });

  await page.goto(url);
  await page.waitForSelector("[data-main-view]");
  await page.evaluate(async () => {
    const { listen } = await import("/__noru/bridge.js");
    window.__progress = [];
    await listen("model-download-progress", ({ payload }) => window.__progress.push(payload));
  });
  await section(page, "Models");
  await card(page).and(page.locator("[data-state=download]")).waitFor();

  step("Download fetches it with progress; it is listed as downloaded and taken into use");
  await card(page).getByRole("button").click();
  await card(page).and(page.locator("[data-state=inUse]")).waitFor({ timeout: 30_000 });
  const progress = await page.evaluate(() => window.__progress);
  assert.ok(progress.length > 1, `${progress.length} progress events were heard`);
  assert.ok(progress.every((p) => p.model_id === model.id), JSON.stringify(progress.slice(0, 3)));
  const { value: listed } = await invokeIn(page, "get_model_info", { modelId: model.id });
  assert.equal(listed.is_downloaded, true);
  assert.deepEqual(await invokeIn(page, "get_current_model"), { value: model.id });
  // The footer names a model by the languages it serves.
  await page.locator("[data-model-selector] [data-status=ready]").waitFor();
  assert.equal(await page.locator("[data-model-status-text]").textContent(), "English");

  step("the footer's list holds it, marked as the active one");
  await page.locator("[data-model-selector] > button").click();
  await page.locator(`[data-model-row="${model.id}"][aria-selected=true]`).waitFor();
  await page.keyboard.press("Escape");

  step("deleted, it can be downloaded again");
  assert.deepEqual(await invokeIn(page, "delete_model", { modelId: model.id }), { value: null });
  await card(page).and(page.locator("[data-state=download]")).waitFor();
  const { value: after } = await invokeIn(page, "get_model_info", { modelId: model.id });
  assert.equal(after.is_downloaded, false);
}

runHostTest("models.test.mjs", check, { env: { HF_ENDPOINT: hubUrl } });
