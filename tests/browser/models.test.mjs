// The Models section against a loopback model hub: the model for the user's languages is
// downloaded (with progress), taken into use (the footer's selector shows it ready) and deleted
// (downloadable again).
// Usage: node tests/browser/models.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import path from "node:path";

import { control, invokeIn, runHostTest, step } from "./host.mjs";

// The hub program is built beside the test host; it prints its address first. Its model file is
// padded and paced so that the download lasts about a second and reports progress.
function startHub(testhost) {
  const args = ["--pad", String(3 << 20), "--rate", String(1 << 20)];
  const child = spawn(path.resolve(path.dirname(testhost), "../support/fixture_hub"), args, {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (!out.includes("\n")) return;
      resolve(out.split("\n")[0].trim());
      // Nothing more is read: neither the pipe nor the hub may keep this process alive.
      child.stdout.destroy();
      child.unref();
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`fixture_hub ended (${code}) before its address`)));
  });
  return { child, url };
}

const hub = startHub(process.argv[2] ?? "");
process.on("exit", () => hub.child.kill("SIGTERM"));
const hubUrl = await hub.url;

// The catalog models whose files the hub serves, with each file's digest and size, so that a
// download verifies against them.
async function servedModels(page) {
  const { value: models } = await invokeIn(page, "get_available_models");
  const served = [];
  for (const model of models) {
    const source = model.source?.HuggingFace;
    if (!source) continue;
    const response = await fetch(`${hubUrl}/${source.repo_id}/resolve/${source.revision}/${model.filename}`);
    if (!response.ok) continue;
    const bytes = Buffer.from(await response.arrayBuffer());
    served.push({
      model,
      file: {
        repository: source.repo_id,
        filename: model.filename,
        sha256: createHash("sha256").update(bytes).digest("hex"),
        size: bytes.length,
      },
    });
  }
  return served;
}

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
  const served = await servedModels(page);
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
