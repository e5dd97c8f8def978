// The settings window as the user meets it, in a real browser against the running program: the
// main view after onboarding, the debug chord and Live Logs, a dropped file that holds no audio, and the frame
// in light and dark (screenshots under build/browser/), with no script-policy violation.
// Usage: node tests/browser/main_window.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { control, invokeIn, runHostTest, step } from "./host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = path.join(here, "../../build/browser");

// Records what the page's bridge hears of `event`, from now on.
function recordEvents(page, event) {
  return page.evaluate(async (event) => {
    const { listen } = await import("/__noru/bridge.js");
    window.__heard = window.__heard ?? {};
    window.__heard[event] = [];
    await listen(event, (record) => window.__heard[event].push(record.payload));
  }, event);
}

const heard = (page, event) => page.evaluate((event) => window.__heard[event], event);

const debugEntry = (page) => page.locator("nav.sidebar button", { hasText: /^Debug$/ });

// A file dragged over the window and dropped, as the browser would deliver it.
function dragFile(page, types, name, text) {
  return page.evaluate(
    ([types, name, text]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([text], name, { type: "text/plain" }));
      for (const type of types)
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
    },
    [types, name, text],
  );
}

async function screenshots(page, name) {
  for (const theme of ["light", "dark"]) {
    await page.evaluate((theme) => (document.documentElement.dataset.theme = theme), theme);
    await page.screenshot({ path: path.join(shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
}

async function check(host, browser) {
  await mkdir(shots, { recursive: true });
  const { url } = await control(host, "/page-url", { label: "main" });
  const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy|Refused to (load|execute|apply)/.test(message.text()))
      violations.push(message.text());
  });
  page.on("pageerror", (error) => violations.push(`page error: ${error.message}`));

  step("a first start shows the onboarding, not the main view");
  await page.goto(url);
  await page.waitForSelector("[data-onboarding]");

  step("with onboarding completed, the page opened again shows the main view with its settings");
  assert.deepEqual(await invokeIn(page, "complete_onboarding"), { value: null });
  await page.goto(url);
  await page.waitForSelector("[data-main-view]");
  assert.equal(await debugEntry(page).count(), 0, "debug mode is on at the start");

  step("Ctrl+Shift+D turns debug mode on: the core says so and the sidebar shows Debug");
  await recordEvents(page, "settings-changed");
  await page.keyboard.press("Control+Shift+D");
  await debugEntry(page).waitFor();
  await page.waitForFunction(() => window.__heard["settings-changed"].length === 1);
  assert.deepEqual((await heard(page, "settings-changed")).map((p) => p.setting), ["debug_mode"]);

  step("Live Logs under a short flood: it follows the newest line, and older ones show when scrolled to");
  await debugEntry(page).click();
  await page.waitForSelector("[data-live-logs]");
  const view = page.locator("[data-live-logs]");
  await view.scrollIntoViewIfNeeded();
  await control(host, "/log-flood", { rate: 400, seconds: 1 });
  // The flood's last record is drawn, and the view has come to rest at its end.
  await page.waitForFunction(() => {
    const view = document.querySelector("[data-live-logs]");
    const last = [...view.querySelectorAll("[data-log-line]")].at(-1)?.textContent ?? "";
    return /Flood record (39\d|400) of/.test(last) && view.scrollHeight - view.scrollTop - view.clientHeight < 24;
  });
  const inView = await view.evaluate((element) => {
    const last = [...element.querySelectorAll("[data-log-line]")].at(-1).getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return last.bottom <= box.bottom + 1 && last.top >= box.top;
  });
  assert.ok(inView, "the newest line is not in view");
  await view.evaluate((element) => (element.scrollTop = 0));
  await view.locator("[data-log-line]", { hasText: /Flood record 1 of/ }).waitFor();
  await page.locator("nav.sidebar button", { hasText: /^General$/ }).click();

  step("the chord again turns it off and the Debug entry goes");
  await page.keyboard.press("Control+Shift+D");
  await debugEntry(page).waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__heard["settings-changed"].length === 2);

  step("a file dragged over the window shows the drop overlay");
  await dragFile(page, ["dragenter", "dragover"], "notes.txt", "no audio here");
  await page.waitForSelector(".drop-overlay");
  await screenshots(page, "drop-overlay");

  step("dropped, it is uploaded, refused for its content, and its notice is shown");
  await dragFile(page, ["drop"], "notes.txt", "no audio here");
  await page.waitForSelector('[data-section-content="history"]');
  await page.locator("[data-notices]", { hasText: "Couldn't read audio from notes.txt." }).waitFor();
  assert.equal(await page.locator("[data-file-read]").count(), 0, "a reading row was left");
  assert.equal(await page.locator(".drop-overlay").count(), 0, "the drop overlay stayed");
  await screenshots(page, "toast");

  step("the footer's summary opens the notice panel");
  await page.locator("footer button[data-notices]").click();
  await page.waitForSelector("footer button[data-notices][aria-expanded=true]");
  await screenshots(page, "panel");
  await page.keyboard.press("Escape");
  await page.waitForSelector("footer button[data-notices][aria-expanded=true]", {
    state: "detached",
  });
  await screenshots(page, "frame");

  assert.deepEqual(violations, [], "the page broke its script policy or threw");
}

runHostTest("main_window.test.mjs", check);
