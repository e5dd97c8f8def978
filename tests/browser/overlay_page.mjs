// What the overlay's browser tests share: the overlay's page opened once and kept, sized as the
// core placed its window, what it draws read back, every card it drew recorded, dictations by
// the simulated keyboard and microphone, and screenshots compared with committed baselines.

import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { control, eventually, invokeIn, step } from "./host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fromUi = createRequire(path.join(here, "../../ui/package.json"));
const pixelmatch = fromUi("pixelmatch").default ?? fromUi("pixelmatch");
const { PNG } = fromUi("pngjs");

export const VK_LCONTROL = 0xa2;
export const VK_LSHIFT = 0xa0;
export const VK_SPACE = 0x20;
export const TRANSCRIBE = [VK_LCONTROL];
export const POST_PROCESS = [VK_LCONTROL, VK_LSHIFT];

const BASELINES = path.join(here, "baselines/overlay");
// NORU_UPDATE_BASELINES=1 writes the screenshots as the new baselines instead of comparing.
const UPDATING = process.env.NORU_UPDATE_BASELINES === "1";
// A pixel differs when pixelmatch's colour distance says so; anti-aliased ones are not counted.
const PIXEL_THRESHOLD = 0.1;
const MAX_DIFFERING_SHARE = 0.005;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function invoke(page, name, args = {}) {
  const answer = await invokeIn(page, name, args);
  assert.ok(!("error" in answer), `${name} failed: ${answer.error}`);
  return answer.value;
}

// The main page, on which the tests call commands as the settings window would.
export async function mainPage(host, browser) {
  const { url } = await control(host, "/page-url", { label: "main" });
  const page = await (await browser.newContext()).newPage();
  assert.equal((await page.goto(url)).status(), 200);
  return page;
}

// What the overlay draws now, read from its page.
function readDrawn() {
  const card = document.querySelector(".overlay-card");
  const text = (selector) => card?.querySelector(selector)?.textContent ?? null;
  return {
    card: card ? [...card.classList].filter((c) => c !== "overlay-card").sort().join(" ") : null,
    row: card ? [...(card.querySelector(".overlay-row")?.classList ?? [])].join(" ") : null,
    label: text(".overlay-label"),
    notice: text(".overlay-notice-title"),
    live: text(".overlay-live-text__content"),
    timer: text(".overlay-timer"),
    ready: !!card?.querySelector(".overlay-dot--ready"),
    arming: !!card?.querySelector(".overlay-wave--arming"),
    // A ready bar is the full 18 px scaled to its level; an arming one has its own height.
    bars: [...(card?.querySelectorAll(".overlay-bar") ?? [])].map((bar) => {
      const scale = /scaleY\(([^)]+)\)/.exec(bar.style.transform);
      const height = scale ? 18 * parseFloat(scale[1]) : parseFloat(bar.style.height);
      return Math.round(height * 100) / 100;
    }),
    stage: document.querySelector(".overlay-stage")?.getAttribute("dir") ?? null,
  };
}

// The overlay's page, opened once its window exists and kept for the whole run; it records
// every distinct drawing in `window.__drawn` (a transition too short to wait for is still seen).
export async function overlayPage(host, browser) {
  const listed = async () => (await control(host, "/windows")).includes("recording_overlay");
  assert.ok(await eventually(listed), "the core built no overlay window");
  const { url } = await control(host, "/page-url", { label: "recording_overlay" });
  const page = await (await browser.newContext()).newPage();
  assert.equal((await page.goto(url)).status(), 200);
  await page.waitForSelector("html[data-listening]");
  await page.evaluate(`(() => {
    const read = ${readDrawn.toString()};
    window.__drawn = [];
    const note = () => {
      const now = read();
      const last = window.__drawn.at(-1);
      // The bars move with every level: they do not make a new drawing.
      const key = JSON.stringify({ ...now, bars: now.bars.length });
      if (!last || last.key !== key) window.__drawn.push({ ...now, key });
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
    note();
  })()`);
  return page;
}

export const drawn = (page) => page.evaluate(readDrawn);

// Waits until what the overlay draws satisfies `holds`, with the page sized as the core placed
// its window for this showing; returns the drawing.
export async function waitDrawn(host, page, what, holds, ms = 20_000) {
  let last = null;
  const ok = await eventually(async () => holds((last = await drawn(page))), ms);
  assert.ok(ok, `the overlay never drew ${what}: ${JSON.stringify(last)}`);
  await followPlacement(host, page);
  return last;
}

// The drawings recorded since `from` (an index into the record).
export const drawnSince = (page, from = 0) => page.evaluate((from) => window.__drawn.slice(from), from);
export const drawnCount = (page) => page.evaluate(() => window.__drawn.length);

export async function followPlacement(host, page) {
  const { placement } = await control(host, "/window-pos", { label: "recording_overlay" });
  if (!placement) return;
  const size = page.viewportSize();
  if (size?.width !== placement.width || size?.height !== placement.height)
    await page.setViewportSize({ width: placement.width, height: placement.height });
}

export async function pressKeys(host, keys) {
  for (const vk of keys) await control(host, "/key", { vk, pressed: true });
  await control(host, "/key", { vk: VK_SPACE, pressed: true });
}
export async function releaseKeys(host, keys) {
  await control(host, "/key", { vk: VK_SPACE, pressed: false });
  for (const vk of [...keys].reverse()) await control(host, "/key", { vk, pressed: false });
}

// Tone speech into the microphone; resolves once it has been heard.
export async function speak(host, text) {
  const { seconds } = await control(host, "/speak", { text, language: "en" });
  await sleep(seconds * 1000 + 300);
}

// Screenshots of the overlay as it is drawn now, in the light and the dark theme (set as the
// user does, through `main`), against the baselines `<name>-light.png` and `<name>-dark.png`.
// Animations are stopped and the window's background left out; `mask` covers what changes on
// its own (the timer).
export async function compareShots(page, main, name, { mask = [] } = {}) {
  const failures = [];
  for (const theme of ["light", "dark"]) {
    await invoke(main, "change_theme_setting", { theme });
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, theme);
    const shot = await page.screenshot({
      animations: "disabled",
      omitBackground: true,
      caret: "hide",
      mask: mask.map((selector) => page.locator(selector)),
    });
    const failure = compareWithBaseline(shot, `${name}-${theme}`);
    if (failure) failures.push(failure);
  }
  await invoke(main, "change_theme_setting", { theme: "light" });
  assert.deepEqual(failures, [], `screenshots differ from their baselines:\n${failures.join("\n")}`);
}

// Null when `shot` matches the baseline `name`; else what differs. A differing shot and its
// difference image are written beside the build's other screenshots.
function compareWithBaseline(shot, name) {
  const file = path.join(BASELINES, `${name}.png`);
  if (UPDATING) {
    mkdirSync(BASELINES, { recursive: true });
    writeFileSync(file, shot);
    step(`baseline ${name}.png written`);
    return null;
  }
  const actual = PNG.sync.read(shot);
  let expected;
  try {
    expected = PNG.sync.read(readFileSync(file));
  } catch (error) {
    return `${name}: no baseline (${error.code ?? error.message}); NORU_UPDATE_BASELINES=1 writes it`;
  }
  if (actual.width !== expected.width || actual.height !== expected.height)
    return `${name}: ${actual.width}×${actual.height}, the baseline is ${expected.width}×${expected.height}`;
  const diff = new PNG({ width: actual.width, height: actual.height });
  const differing = pixelmatch(actual.data, expected.data, diff.data, actual.width, actual.height, {
    threshold: PIXEL_THRESHOLD,
  });
  const share = differing / (actual.width * actual.height);
  if (share <= MAX_DIFFERING_SHARE) return null;
  // Beside the build's other screenshots: the host given is <build>/tests/testhost/noru-testhost.
  const out = path.resolve(path.dirname(process.argv[2]), "../../screenshots/overlay");
  mkdirSync(out, { recursive: true });
  writeFileSync(path.join(out, `${name}.actual.png`), shot);
  writeFileSync(path.join(out, `${name}.diff.png`), PNG.sync.write(diff));
  return `${name}: ${differing} pixels differ (${(share * 100).toFixed(2)} %); see ${out}`;
}
