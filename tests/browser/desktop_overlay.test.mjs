// The recording overlay on a display (an Xvfb of the test's own), in the browser the test host
// starts for it as the program does: its browser waits off screen with the page loaded, so a
// show draws the state at once where the system placed the window, an event sent during the
// show reaches the page, and a hide leaves nothing on screen; the main window still closes as a
// user closes it (reported once) and opens again. The show's time against a bring-to-front of
// the shown main window is printed (bench/overlay_bench.mjs measures it over many runs).
// Usage: node tests/browser/desktop_overlay.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";

import { control, eventually, invokeIn, runHostTest, step } from "./host.mjs";
import {
  armDrawProbe, bringToFrontMs, connectTo, drawnAt, litPixels, pageOf, portFiles, screenshot,
  startDesktop,
} from "./display.mjs";

const OVERLAY = "recording_overlay";
const OFF_SCREEN = -32000;
// Far above what a kept browser takes, far below what starting one takes (about a second).
const SHOW_BOUND_MS = 500;
const USER_CLOSE = "the user closed the browser window";

// The simulated monitor's size: the overlay is placed on it.
const desktop = await startDesktop("1920x1080");

// The browser of window `label` (its profile is `<root>/.../<label>/`) and its page.
async function windowPage(root, label, isPage) {
  const files = await portFiles(root, `the window ${label}`, 1);
  const file = files.find((f) => path.basename(path.dirname(f)) === label);
  assert.ok(file, `no browser for the window ${label} among ${files}`);
  const browser = await connectTo(file);
  const page = await pageOf(browser, isPage);
  const session = await page.context().newCDPSession(page);
  return { file, browser, page, session };
}

async function check(host, browser, executable) {
  const { origin, root } = host.info;
  const shots = path.join(path.dirname(executable), "../../screenshots/desktop_overlay");
  await mkdir(shots, { recursive: true });
  // Each browser holds one window: its page is the one not on the blank start page.
  const isOurs = (url) => url.startsWith(`${origin}/`) && !url.startsWith(`${origin}/__noru/`);

  step("both windows have a browser; the overlay's waits off screen with its page listening");
  assert.deepEqual([...(await control(host, "/windows"))].sort(), ["main", OVERLAY]);
  assert.ok(await eventually(async () => (await portFiles(root, "the test host")).length >= 2, 20_000));
  const overlay = await windowPage(root, OVERLAY, isOurs);
  const main = await windowPage(root, "main", isOurs);
  const mainPort = await readFile(main.file, "utf8");
  await overlay.page.waitForFunction(
    () => document.documentElement.dataset.listening === "true" || document.getElementById("overlay-state"),
  );
  const bounds = async () => (await overlay.session.send("Browser.getWindowForTarget")).bounds;
  assert.equal((await bounds()).left, OFF_SCREEN);

  step("shown in a state: drawn at once where the system placed it");
  await armDrawProbe(overlay.page);
  await overlay.page.evaluate(async () => {
    const { listen } = await import("/__noru/bridge.js");
    window.__heard = [];
    await listen("show-overlay", (record) => window.__heard.push(record.payload));
    await listen("noru-during-show", (record) => window.__heard.push(record.payload));
  });
  const since = Date.now();
  await Promise.all([
    control(host, "/overlay", { show: "recording" }),
    control(host, "/emit", { event: "noru-during-show", payload: "sent during the show" }),
  ]);
  const showMs = await drawnAt(overlay.page, since);
  const { placement } = await control(host, "/window-pos", { label: OVERLAY });
  const at = await bounds();
  assert.deepEqual(
    { x: at.left, y: at.top, width: at.width, height: at.height },
    { x: placement.x, y: placement.y, width: placement.width, height: placement.height },
  );
  screenshot(desktop, path.join(shots, "shown.png"));
  const area = placement.width * placement.height;
  const lit = litPixels(desktop, placement);
  assert.ok(lit > area / 10, `only ${lit} of the overlay's ${area} pixels are drawn`);

  step("an event sent during the show reached the page");
  assert.ok(
    await eventually(async () => (await overlay.page.evaluate(() => window.__heard.length)) >= 2),
  );
  assert.deepEqual(
    (await overlay.page.evaluate(() => window.__heard)).sort(),
    ["recording", "sent during the show"],
  );

  step("against a bring-to-front of the shown main window");
  const frontMs = await bringToFrontMs(main.page, main.session);
  console.log(`  show ${showMs} ms, bring-to-front ${frontMs} ms`);
  assert.ok(showMs <= SHOW_BOUND_MS, `the show took ${showMs} ms to draw`);

  step("hidden: nothing left on screen, the page still there");
  await control(host, "/overlay", { hide: true });
  assert.ok(await eventually(async () => (await bounds()).left === OFF_SCREEN));
  assert.equal(litPixels(desktop, placement), 0, "the overlay left pixels on screen");
  assert.equal(overlay.browser.isConnected(), true);

  step("the user closes the main window: reported once, the window stays, hidden");
  await main.page.close();
  assert.ok(await eventually(() => host.output.includes(USER_CLOSE)));
  await main.browser.close();
  assert.deepEqual([...(await control(host, "/windows"))].sort(), ["main", OVERLAY]);

  step("the main window opens again in a new browser, on its page");
  const { url } = await control(host, "/page-url", { label: "main" });
  const caller = await browser.newPage();
  await caller.goto(url);
  assert.deepEqual(await invokeIn(caller, "show_main_window_command"), { value: null });
  const isNewPort = async () => (await readFile(main.file, "utf8").catch(() => mainPort)) !== mainPort;
  assert.ok(await eventually(isNewPort, 20_000), "no new browser for the main window");
  const again = await windowPage(root, "main", isOurs);
  await again.browser.close();
  await overlay.browser.close();
  assert.equal(host.output.split(USER_CLOSE).length - 1, 1, "a close reported more than once");
}

runHostTest("desktop_overlay.test.mjs", check, {
  env: { ...desktop.hostEnv, NORU_LOG: "info,noru::shell::chromium=debug" },
});
