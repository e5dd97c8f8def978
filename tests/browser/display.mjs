// What the tests of windows on a display share: an Xvfb of their own, a "chromium" on the test
// host's PATH that also opens a debugging port (whose number it writes into the window's
// profile, DevToolsActivePort), the browsers found through those files, and screenshots.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { chmod, mkdir, mkdtemp, readFile, readdir, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

import { chromium, eventually } from "./host.mjs";

export const BROWSER = "/usr/bin/chromium";

// Starts an Xvfb of `screen` ("WxH") on a free display; resolves with the display (":<n>") and
// the process.
function startXvfb(screen) {
  const args = ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"];
  const xvfb = spawn("Xvfb", args, { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let errors = "";
  xvfb.stderr.on("data", (chunk) => (errors += chunk));
  return new Promise((resolve, reject) => {
    let number = "";
    xvfb.stdio[3].on("data", (chunk) => {
      number += chunk;
      if (!number.includes("\n")) return;
      // The display lives until this process exits; it must not keep the process alive.
      for (const handle of [xvfb, xvfb.stderr, xvfb.stdio[3]]) handle.unref();
      resolve({ display: `:${number.trim()}`, xvfb });
    });
    xvfb.on("error", (error) =>
      reject(new Error(`no Xvfb (scripts/setup-deps installs xvfb): ${error.message}`)),
    );
    xvfb.on("exit", (code) =>
      reject(new Error(`Xvfb ended (${code}) before it was ready:\n${errors}`)),
    );
  });
}

// A display of `screen` for this process, and a folder `work` that goes with it when the process
// exits; `hostEnv` opens the test host's windows there through the wrapped browser.
export async function startDesktop(screen = "1280x1024") {
  const work = await mkdtemp(path.join(tmpdir(), "noru-display-test-"));
  const { display, xvfb } = await startXvfb(screen);
  process.on("exit", () => {
    xvfb.kill("SIGTERM");
    rmSync(work, { recursive: true, force: true });
  });
  const bin = path.join(work, "bin");
  await mkdir(bin);
  await writeFile(
    path.join(bin, "chromium"),
    `#!/bin/sh\nexec ${BROWSER} --remote-debugging-port=0 "$@"\n`,
  );
  await chmod(path.join(bin, "chromium"), 0o755);
  const hostEnv = { DISPLAY: display, NORU_TESTHOST_WINDOWS: "1", PATH: `${bin}:${process.env.PATH}` };
  return { display, screen, work, hostEnv };
}

// Every file called `name` below `dir`.
export async function findAll(dir, name) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) found.push(full);
    else if (entry.isDirectory()) found.push(...(await findAll(full, name)));
  }
  return found;
}

// The DevToolsActivePort files of the browsers whose profiles lie below `dir`, once there are
// (at least `count`).
export async function portFiles(dir, whose, count = 1) {
  let found = [];
  const some = async () => (found = await findAll(dir, "DevToolsActivePort")).length >= count;
  assert.ok(await eventually(some, 20_000), `${whose} opened no browser with a debugging port`);
  return found;
}

// The browser whose profile holds `portFile`, over the debugging protocol.
export async function connectTo(portFile) {
  const [port] = (await readFile(portFile, "utf8")).split("\n");
  return chromium.connectOverCDP(`http://127.0.0.1:${port}`);
}

// The browser's first page whose URL `isPage` takes, once it is there.
export async function pageOf(browser, isPage = () => true) {
  const find = () => browser.contexts().flatMap((c) => c.pages()).find((p) => isPage(p.url()));
  let page;
  assert.ok(
    await eventually(() => (page = find())),
    `no such page in the browser: ${browser.contexts().flatMap((c) => c.pages()).map((p) => p.url())}`,
  );
  return page;
}

// The whole display into `file` (PNG), for a look by eye (ffmpeg's X11 grabber).
export function screenshot(desktop, file) {
  const grab = spawnSync("ffmpeg", [
    "-y", "-loglevel", "error", "-f", "x11grab", "-video_size", desktop.screen,
    "-i", desktop.display, "-frames:v", "1", file,
  ]);
  if (grab.status !== 0) console.log(`  no screenshot: ${grab.stderr ?? grab.error}`);
}

// How many pixels of the rectangle on the display are not black (the bare screen's colour).
export function litPixels(desktop, { x, y, width, height }) {
  const grab = spawnSync("ffmpeg", [
    "-loglevel", "error", "-f", "x11grab", "-video_size", `${width}x${height}`,
    "-i", `${desktop.display}+${x},${y}`, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-",
  ], { maxBuffer: 64 << 20 });
  assert.equal(grab.status, 0, `could not grab the display: ${grab.stderr}`);
  let lit = 0;
  for (const value of grab.stdout) if (value > 8) ++lit;
  return lit;
}

// Arms a probe in the overlay's page: the wall time of the first animation frame after its DOM
// changed with a card drawn (the overlay's `.overlay-card`, or a placeholder's
// `#overlay-state`), read by `drawnAt`.
export function armDrawProbe(page) {
  return page.evaluate(() => {
    window.__drawProbe?.observer.disconnect();
    const probe = { frame: null, observer: null };
    const isDrawn = () => document.querySelector(".overlay-card, #overlay-state") !== null;
    probe.observer = new MutationObserver(() => {
      if (probe.frame !== null || !isDrawn()) return;
      requestAnimationFrame(() => (probe.frame ??= Date.now()));
    });
    probe.observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__drawProbe = probe;
  });
}

// Milliseconds from `since` (Date.now() here) to the frame the probe saw, once it saw one.
export async function drawnAt(page, since) {
  let frame = null;
  const seen = async () => (frame = await page.evaluate(() => window.__drawProbe.frame)) !== null;
  assert.ok(await eventually(seen, 10_000), "the overlay drew no card");
  return frame - since;
}

// Milliseconds from Page.bringToFront of `page`'s (shown) window to its next animation frame.
export async function bringToFrontMs(page, session) {
  const since = Date.now();
  await session.send("Page.bringToFront");
  const frame = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(Date.now()))));
  return frame - since;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
