// The web UI in Chromium against the running program (the test host), each measure beside a
// reference in the same browser and run:
// - page start: a load of the main page until its main view is drawn with the settings, against
//   a bare page of the same server that imports the bridge and awaits one get_app_settings
//   (the test host's /__bench/bare.html); the median ratio (goal: at most 4x), and the bytes of
//   script the main page loads;
// - a setting's write through the page against a raw invoke of its command (measureToggleWrite);
// - the shortcut recorder: a key of the simulated keyboard (the test host's /key) until the
//   recorder draws it, against the same event's arrival at a plain bridge listener in the page
//   (measureKeyRecorder);
// - History over 100,000 rows: from the sentinel scrolled into view to 30 more cards laid out,
//   against the bare get_history_entries call for the same cursor, and the 100th page's time
//   against the first's (measureHistoryPaging);
// - Live Logs open under 2,000 log records a second for 30 s: the renderer's processor time
//   beyond that of the same page with Live Logs closed under the same flood (measureLiveLogs);
// - the recording overlay after "recording-ready" with "mic-level" every 33 ms for 30 s: its
//   renderer's processor time beyond that of the same page over 30 s with no events, and the
//   GPU process's beside it, against a bare page that moves nine bars at each level
//   (measureOverlayLevels).
// Usage: node bench/browser_bench.mjs <path of noru-testhost>

import { spawnSync } from "node:child_process";
import path from "node:path";

import { control, invokeIn, runHostTest, step } from "../tests/browser/host.mjs";

const LOADS = 20;
const WRITES = 200;
const TOGGLE_GOAL = 1.5;
const WARM_UP = 2;
const RECORDED_KEYS = 200;
const KEY_GOAL = 1.5;
const VK_LCONTROL = 0xa2;
const VK_K = 0x4b;
const HISTORY_ROWS = 100_000;
const HISTORY_PAGES = 100;
const PAGING_GOAL = 1.5;
const FLOOD_RATE = 2_000;
const FLOOD_SECONDS = 30;
const LIVE_LOG_GOAL = 0.05;
const LEVEL_INTERVAL_MS = 33;
const LEVEL_SECONDS = 30;
const OVERLAY_LEVEL_GOAL = 0.02;
// NORU_BENCH_ONLY=history,logs runs only the measures named (start, write, keys, history, logs,
// overlay).
const only = process.env.NORU_BENCH_ONLY?.split(",");
const runs = (name) => !only || only.includes(name);
const PAGE_START_GOAL = 4;
// The main view marks its root once the settings are drawn.
const MAIN_VIEW = "[data-main-view]";
const BARE_READY = "body[data-ready]";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.ceil(values.length * 0.95) - 1];
// Milliseconds since the epoch at microsecond grain, the same clock in this process and the page.
const epochNow = () => performance.timeOrigin + performance.now();

// Milliseconds from the start of the navigation until `selector` is in the page.
async function timedLoad(page, url, selector, timeout = 30_000) {
  const start = performance.now();
  await page.goto(url, { waitUntil: "commit" });
  await page.waitForSelector(selector, { state: "attached", timeout });
  return performance.now() - start;
}

// The bytes of every script the page loads from `url`.
async function scriptBytes(page, url, selector) {
  const sizes = [];
  const onResponse = (response) => {
    if (response.request().resourceType() === "script")
      sizes.push(response.body().then((body) => [new URL(response.url()).pathname, body.length]));
  };
  page.on("response", onResponse);
  await timedLoad(page, url, selector);
  page.off("response", onResponse);
  return Promise.all(sizes);
}

// A setting's write through the page, from the key press to the settled value, against a raw
// bridge invoke of the same command from the same page (200 alternating writes each, goal: at
// most 1.5x the median). The frame's one write is the debug chord's (`debug_mode` through the
// settings store, shown by the sidebar's Debug entry); the sections bring their own toggles.
async function measureToggleWrite(page) {
  return page.evaluate(async (writes) => {
    const { invoke, listen } = await import("/__noru/bridge.js");
    let changed = () => {};
    await listen("settings-changed", () => changed());
    const debugShown = () =>
      [...document.querySelectorAll("nav.sidebar button")].some((b) => b.textContent === "Debug");
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    let enabled = debugShown();
    const chord = async () => {
      const heard = new Promise((resolve) => (changed = resolve));
      const start = performance.now();
      document.dispatchEvent(
        new KeyboardEvent("keydown", { key: "D", ctrlKey: true, shiftKey: true, bubbles: true }),
      );
      enabled = !enabled;
      await heard;
      while (debugShown() !== enabled) await settle();
      return performance.now() - start;
    };
    const raw = async () => {
      const start = performance.now();
      await invoke("change_debug_mode_setting", { enabled: !enabled });
      enabled = !enabled;
      return performance.now() - start;
    };
    const times = { chord: [], raw: [] };
    for (let i = 0; i < writes; i++) {
      times.chord.push(await chord());
      times.raw.push(await raw());
      // The store hears of the raw write ("settings-changed") and reads the settings again.
      while (debugShown() !== enabled) await settle();
    }
    return times;
  }, WRITES);
}

// Recordings of the transcribe shortcut, each Left Ctrl then K (two keys measured, each drawn
// when it goes down) and K's release, which stores the chord and ends it. For each key: from
// the moment this process sends it to the recorder's box showing it, and to a plain listener
// of the same event hearing it; both marks are taken in the page when they happen.
async function measureKeyRecorder(host, page) {
  await page.evaluate(async () => {
    const { listen } = await import("/__noru/bridge.js");
    const now = () => performance.timeOrigin + performance.now();
    window.__mark = null;
    await listen("zalto-keys-event", ({ payload }) => {
      const mark = window.__mark;
      if (mark && payload.is_key_down && mark.heard === null) mark.heard = now();
    });
    const box = () => document.querySelector("[data-testid=shortcut-transcribe]");
    new MutationObserver(() => {
      const mark = window.__mark;
      if (mark && mark.drawn === null && box()?.textContent === mark.expect) mark.drawn = now();
    }).observe(document.querySelector("[data-main-view]"), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  const box = page.getByTestId("shortcut-transcribe");
  const key = (vk, pressed) => control(host, "/key", { vk, pressed });
  const times = { drawn: [], heard: [] };
  const measure = async (vk, expect) => {
    await page.evaluate((expect) => (window.__mark = { expect, heard: null, drawn: null }), expect);
    const sent = epochNow();
    await key(vk, true);
    await page.waitForFunction(() => window.__mark.heard !== null && window.__mark.drawn !== null);
    const { heard, drawn } = await page.evaluate(() => window.__mark);
    times.heard.push(heard - sent);
    times.drawn.push(drawn - sent);
  };
  for (let i = 0; i < RECORDED_KEYS / 2; i++) {
    await box.click();
    await page.waitForSelector("[data-testid=shortcut-transcribe][aria-pressed=true]");
    await measure(VK_LCONTROL, "Left Ctrl");
    await measure(VK_K, "Left Ctrl + K");
    await key(VK_K, false);
    await key(VK_LCONTROL, false);
    await page.waitForSelector("[data-testid=shortcut-transcribe][aria-pressed=false]");
  }
  return times;
}

// Rows as the program writes them, straight into the running host's database.
function fillHistory(host, rows) {
  const db = path.join(path.dirname(host.info.recordings), "history.db");
  const now = Math.floor(Date.now() / 1000);
  const sql = `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})
INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text,
  post_processed_text, post_process_requested, source_name, language, language_source)
SELECT 'noru-' || (${now} - ${rows} + i) || '.wav', ${now} - ${rows} + i, i % 2 = 0,
  'Recording ' || i, 'The quick brown fox jumps over the lazy dog, number ' || i || '.',
  CASE WHEN i % 3 = 0 THEN 'The quick brown fox jumped.' END, i % 3 = 0,
  CASE WHEN i % 2 = 1 THEN 'meeting.mp3' END, 'en', 'detected' FROM n;
COMMIT;`;
  const result = spawnSync("sqlite3", ["-bail", db], { input: sql, encoding: "utf8" });
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr || result.error}`);
}

async function measureHistoryPaging(page, pages) {
  return page.evaluate(async (pages) => {
    const { invoke } = await import("/__noru/bridge.js");
    const cards = () => document.querySelectorAll("[data-history-entry]");
    const until = (test) =>
      new Promise((resolve) => {
        if (test()) return resolve();
        const observer = new MutationObserver(() => {
          if (!test()) return;
          observer.disconnect();
          resolve();
        });
        observer.observe(document.body, { subtree: true, childList: true });
      });
    await until(() => cards().length >= 30);
    const times = { page: [], bare: [] };
    for (let i = 0; i < pages; i++) {
      const before = cards().length;
      const cursor = Number(cards()[before - 1].getAttribute("data-history-entry"));
      const start = performance.now();
      document.querySelector("[data-history-sentinel]").scrollIntoView();
      await until(() => cards().length >= before + 30);
      cards()[cards().length - 1].getBoundingClientRect();
      times.page.push(performance.now() - start);
      const bare = performance.now();
      await invoke("get_history_entries", { cursor, limit: 30 });
      times.bare.push(performance.now() - bare);
    }
    return times;
  }, pages);
}

// The processor seconds of every renderer of the browser so far.
async function rendererSeconds(cdp) {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  return processInfo.filter((p) => p.type === "renderer").reduce((sum, p) => sum + p.cpuTime, 0);
}

async function floodedSeconds(host, cdp, page, opened) {
  await page.waitForSelector(opened ? "[data-live-logs]" : "[data-main-view]");
  const before = await rendererSeconds(cdp);
  await control(host, "/log-flood", { rate: FLOOD_RATE, seconds: FLOOD_SECONDS });
  await new Promise((resolve) => setTimeout(resolve, FLOOD_SECONDS * 1000 + 500));
  return (await rendererSeconds(cdp)) - before;
}

async function measureLiveLogs(host, browser, page) {
  const cdp = await browser.newBrowserCDPSession();
  const section = (name) =>
    page.locator("nav.sidebar button", { hasText: new RegExp(`^${name}$`) }).click();
  await section("General");
  const closed = await floodedSeconds(host, cdp, page, false);
  await section("Debug");
  const open = await floodedSeconds(host, cdp, page, true);
  const lines = await page.locator("[data-log-line]").count();
  return { closed, open, lines };
}

// The renderer process that draws `page`: the one whose processor time grows by a burst of
// work in the page (the renderers of the other pages are idle meanwhile).
async function rendererOf(cdp, page) {
  const times = async () =>
    new Map((await cdp.send("SystemInfo.getProcessInfo")).processInfo
      .filter((p) => p.type === "renderer").map((p) => [p.id, p.cpuTime]));
  const before = await times();
  await page.evaluate(() => {
    for (const end = performance.now() + 300; performance.now() < end; );
  });
  const after = await times();
  let busiest = null;
  for (const [id, time] of after) {
    const grown = time - (before.get(id) ?? time);
    if (!busiest || grown > busiest.grown) busiest = { id, grown };
  }
  return busiest.id;
}

// Processor seconds of the renderer `pid` and of the GPU process over LEVEL_SECONDS, with
// "mic-level" emitted every LEVEL_INTERVAL_MS when `levels` is set. The levels swing as speech
// does, so every bar moves at each event.
async function levelSeconds(host, cdp, pid, levels) {
  const sample = async () => {
    const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
    const of = (match) => processInfo.filter(match).reduce((sum, p) => sum + p.cpuTime, 0);
    return { renderer: of((p) => p.id === pid), gpu: of((p) => p.type === "GPU") };
  };
  const before = await sample();
  const end = Date.now() + LEVEL_SECONDS * 1000;
  for (let tick = 0; Date.now() < end; tick++) {
    const due = Date.now() + LEVEL_INTERVAL_MS;
    if (levels) {
      const payload = Array.from({ length: 16 }, (_, i) => Math.abs(Math.sin(tick / 3 + i)));
      await control(host, "/emit", { event: "mic-level", payload });
    }
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, due - Date.now())));
  }
  const after = await sample();
  return { renderer: after.renderer - before.renderer, gpu: after.gpu - before.gpu };
}

// What a page pays for the levels: its renderer's share of a core with them beyond its share
// without them, and the GPU process's.
async function levelShares(host, browser, page) {
  const cdp = await browser.newBrowserCDPSession();
  const pid = await rendererOf(cdp, page);
  const idle = await levelSeconds(host, cdp, pid, false);
  const busy = await levelSeconds(host, cdp, pid, true);
  return {
    renderer: (busy.renderer - idle.renderer) / LEVEL_SECONDS,
    gpu: (busy.gpu - idle.gpu) / LEVEL_SECONDS,
  };
}

// The overlay's page alone in a context of its own, at the size the core placed its window,
// recording after "recording-ready"; against the bench's bare page that moves nine bars by a
// transform at each level, the least a page can do to draw them.
async function measureOverlayLevels(host, browser, bareUrl) {
  const { url } = await control(host, "/page-url", { label: "recording_overlay" });
  const page = await (await browser.newContext()).newPage();
  await page.goto(url);
  await page.waitForSelector("html[data-listening]");
  await control(host, "/overlay", { show: "recording" });
  await control(host, "/emit", { event: "recording-ready" });
  const { placement } = await control(host, "/window-pos", { label: "recording_overlay" });
  await page.setViewportSize({ width: placement.width, height: placement.height });
  const overlay = await levelShares(host, browser, page);
  const bars = await page.locator(".overlay-bar").count();
  await control(host, "/overlay", { hide: true });

  await page.goto(bareUrl);
  await page.waitForSelector(BARE_READY, { state: "attached" });
  await page.evaluate(async () => {
    const { listen } = await import("/__noru/bridge.js");
    const wave = document.body.appendChild(document.createElement("div"));
    wave.style.cssText = "display:flex;gap:3px;height:18px;align-items:center";
    const spans = Array.from({ length: 9 }, () => {
      const bar = wave.appendChild(document.createElement("span"));
      bar.style.cssText = "width:4px;height:18px;background:#756bc8;border-radius:2px";
      return bar;
    });
    await listen("mic-level", ({ payload }) =>
      spans.forEach((bar, i) => (bar.style.transform = `scaleY(${Math.min(1, payload[i])})`)),
    );
  });
  const bare = await levelShares(host, browser, page);
  await page.close();
  return { overlay, bare, bars };
}

async function bench(host, browser) {
  const { url: mainUrl } = await control(host, "/page-url", { label: "main" });
  const bareUrl = mainUrl.replace(/\/\?/, "/__bench/bare.html?");
  const context = await browser.newContext();
  const page = await context.newPage();

  step("onboarding completed, so the main page opens on its main view");
  await page.goto(mainUrl);
  const completed = await invokeIn(page, "complete_onboarding");
  if (completed.error) throw new Error(`complete_onboarding failed: ${completed.error}`);

  if (runs("start")) {
    step(`page start: ${LOADS} loads of each page, alternating`);
    const times = { main: [], bare: [] };
    for (let i = 0; i < WARM_UP + LOADS; i++) {
      const main = await timedLoad(page, mainUrl, MAIN_VIEW);
      const bare = await timedLoad(page, bareUrl, BARE_READY);
      if (i < WARM_UP) continue;
      times.main.push(main);
      times.bare.push(bare);
    }
    const ratio = median(times.main) / median(times.bare);
    const scripts = await scriptBytes(page, mainUrl, MAIN_VIEW);
    const total = scripts.reduce((sum, [, bytes]) => sum + bytes, 0);
    console.log(
      `page start: main ${median(times.main).toFixed(1)} ms, bare ${median(times.bare).toFixed(1)} ms ` +
        `(medians of ${LOADS}); ratio ${ratio.toFixed(2)}x (goal <= ${PAGE_START_GOAL}x)` +
        (ratio > PAGE_START_GOAL ? "  OVER THE GOAL" : ""),
    );
    console.log(`script bytes of the main page: ${total}`);
    for (const [path, bytes] of scripts) console.log(`  ${path}: ${bytes}`);
  }

  if (runs("write")) {
    step(`setting writes: ${WRITES} through the page and ${WRITES} raw, alternating`);
    await page.goto(mainUrl);
    await page.waitForSelector(MAIN_VIEW);
    const writes = await measureToggleWrite(page);
    const writeRatio = median(writes.chord) / median(writes.raw);
    console.log(
      `setting write: page ${median(writes.chord).toFixed(2)} ms, raw invoke ` +
        `${median(writes.raw).toFixed(2)} ms (medians of ${WRITES}); ratio ${writeRatio.toFixed(2)}x ` +
        `(goal <= ${TOGGLE_GOAL}x)` + (writeRatio > TOGGLE_GOAL ? "  OVER THE GOAL" : ""),
    );
  }

  if (runs("keys")) {
    step(`key recorder: ${RECORDED_KEYS} keys through the simulated keyboard`);
    await page.goto(mainUrl);
    await page.waitForSelector("[data-testid=shortcut-transcribe]");
    const keys = await measureKeyRecorder(host, page);
    for (const [name, statistic] of [
      ["median", median],
      ["p95", p95],
    ]) {
      const keyRatio = statistic(keys.drawn) / statistic(keys.heard);
      console.log(
        `key recorder ${name}: drawn ${statistic(keys.drawn).toFixed(2)} ms, plain listener ` +
          `${statistic(keys.heard).toFixed(2)} ms (${RECORDED_KEYS} keys); ratio ${keyRatio.toFixed(2)}x ` +
          `(goal <= ${KEY_GOAL}x)` + (keyRatio > KEY_GOAL ? "  OVER THE GOAL" : ""),
      );
    }
  }

  if (runs("history")) {
    step(`History: ${HISTORY_ROWS} rows, ${HISTORY_PAGES} pages scrolled in`);
    fillHistory(host, HISTORY_ROWS);
    await page.goto(mainUrl);
    await page.waitForSelector(MAIN_VIEW);
    await page.locator("nav.sidebar button", { hasText: /^History$/ }).click();
    const paging = await measureHistoryPaging(page, HISTORY_PAGES);
    const pagingRatio = median(paging.page) / median(paging.bare);
    const growth = median(paging.page.slice(-10)) / median(paging.page.slice(0, 10));
    console.log(
      `history page: ${median(paging.page).toFixed(2)} ms to 30 more cards, bare call ` +
        `${median(paging.bare).toFixed(2)} ms (medians of ${HISTORY_PAGES}); ratio ${pagingRatio.toFixed(2)}x`,
    );
    console.log(
      `history growth: pages 91-100 against pages 1-10 (medians) ${growth.toFixed(2)}x ` +
        `(goal <= ${PAGING_GOAL}x)` + (growth > PAGING_GOAL ? "  OVER THE GOAL" : ""),
    );
  }

  if (runs("logs")) {
    step(`Live Logs: ${FLOOD_RATE} records a second for ${FLOOD_SECONDS} s, closed then open`);
    const debug = await invokeIn(page, "change_debug_mode_setting", { enabled: true });
    if (debug.error) throw new Error(`change_debug_mode_setting failed: ${debug.error}`);
    await page.goto(mainUrl);
    const logs = await measureLiveLogs(host, browser, page);
    const share = (logs.open - logs.closed) / FLOOD_SECONDS;
    console.log(
      `live logs: renderer ${logs.open.toFixed(2)} s open, ${logs.closed.toFixed(2)} s closed over ` +
        `${FLOOD_SECONDS} s (${logs.lines} lines shown); ${(share * 100).toFixed(1)} % of a core ` +
        `(goal <= ${LIVE_LOG_GOAL * 100} %)` + (share > LIVE_LOG_GOAL ? "  OVER THE GOAL" : ""),
    );
  }

  if (runs("overlay")) {
    step(`overlay: "mic-level" every ${LEVEL_INTERVAL_MS} ms for ${LEVEL_SECONDS} s, then none`);
    const levels = await measureOverlayLevels(host, browser, bareUrl);
    const percent = (share) => `${(share * 100).toFixed(1)} %`;
    console.log(
      `overlay levels: renderer ${percent(levels.overlay.renderer)} of a core beyond the same page ` +
        `without levels (${levels.bars} bars; goal <= ${percent(OVERLAY_LEVEL_GOAL)})` +
        (levels.overlay.renderer > OVERLAY_LEVEL_GOAL ? "  OVER THE GOAL" : "") +
        `, GPU process ${percent(levels.overlay.gpu)}; bare bars ${percent(levels.bare.renderer)}, ` +
        `GPU process ${percent(levels.bare.gpu)}; ratio ` +
        `${(levels.overlay.renderer / levels.bare.renderer).toFixed(2)}x`,
    );
  }
}

runHostTest("browser_bench.mjs", bench);
