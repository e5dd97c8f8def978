// The program's windows are application windows: on a display (an Xvfb of the test's own), the
// test host opens its main window in Chromium as the program does, and the window has only a
// title bar above its page, no tab strip and no address bar. A tabbed browser window of the same
// Chromium on the same display is the comparison.
// Usage: node tests/browser/window.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { chmod, mkdir, mkdtemp, readFile, readdir, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

import { chromium, eventually, runHostTest, step } from "./host.mjs";

const BROWSER = "/usr/bin/chromium";
const asRoot = process.getuid() === 0 ? ["--no-sandbox"] : [];
const SCREEN = "1280x1024";

// Starts an Xvfb on a free display; resolves with the display (":<n>") and the process.
function startXvfb() {
  const args = ["-displayfd", "3", "-screen", "0", `${SCREEN}x24`, "-nolisten", "tcp"];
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

// The DevToolsActivePort files of the browsers whose profiles lie below `dir`, once there are.
async function portFiles(dir, whose) {
  let found = [];
  const some = async () => (found = await findAll(dir, "DevToolsActivePort")).length > 0;
  assert.ok(await eventually(some, 20_000), `${whose} opened no browser with a debugging port`);
  return found;
}

// Every file called `name` below `dir`.
async function findAll(dir, name) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) found.push(full);
    else if (entry.isDirectory()) found.push(...(await findAll(full, name)));
  }
  return found;
}

// How much of the window, over the debugging protocol of the browser whose profile holds
// `portFile`, lies above its page: the window's height against the page's; and the page's URL.
async function frameOf(portFile, isPage = () => true) {
  const [port] = (await readFile(portFile, "utf8")).split("\n");
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  try {
    const pages = () => browser.contexts().flatMap((context) => context.pages());
    const find = () => pages().find((p) => isPage(p.url()));
    let page;
    assert.ok(await eventually(() => (page = find())), `no page in the browser of ${portFile}`);
    await page.waitForLoadState("load");
    const session = await page.context().newCDPSession(page);
    const { bounds } = await session.send("Browser.getWindowForTarget");
    const inner = await page.evaluate(() => window.innerHeight);
    return { url: page.url(), above: bounds.height - inner };
  } finally {
    await browser.close();
  }
}

const work = await mkdtemp(path.join(tmpdir(), "noru-window-test-"));
const { display, xvfb } = await startXvfb();
process.on("exit", () => {
  xvfb.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
});
// The host finds "chromium" on its PATH: this one also opens a debugging port, which writes its
// number into the window's profile (DevToolsActivePort) for the test to read.
const bin = path.join(work, "bin");
await mkdir(bin);
await writeFile(
  path.join(bin, "chromium"),
  `#!/bin/sh\nexec ${BROWSER} --remote-debugging-port=0 "$@"\n`,
);
await chmod(path.join(bin, "chromium"), 0o755);

// The whole display, for a look by eye (ffmpeg's X11 grabber).
function screenshot(file) {
  const grab = spawnSync("ffmpeg", [
    "-y", "-loglevel", "error", "-f", "x11grab", "-video_size", SCREEN, "-i", display,
    "-frames:v", "1", file,
  ]);
  if (grab.status !== 0) console.log(`  no screenshot: ${grab.stderr ?? grab.error}`);
}

async function check(host, _browser, executable) {
  const { origin, root } = host.info;
  // Beside the build's other screenshots: <build>/tests/testhost/noru-testhost.
  const shots = path.join(path.dirname(executable), "../../screenshots/window");
  await mkdir(shots, { recursive: true });

  step("a tabbed browser window of the same Chromium, for comparison");
  const profile = path.join(work, "tabbed");
  const args = [
    "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run",
    "--no-default-browser-check", ...asRoot, "about:blank",
  ];
  const env = { ...process.env, DISPLAY: display };
  const tabbed = spawn(BROWSER, args, { stdio: "ignore", env });
  let reference;
  try {
    const [portFile] = await portFiles(profile, "the tabbed browser");
    reference = await frameOf(portFile);
  } finally {
    tabbed.kill("SIGTERM");
  }

  step("the test host opens its main window in a browser on the display");
  for (const portFile of await portFiles(root, "the test host")) {
    const label = path.basename(path.dirname(portFile));
    step(`the window ${label} is an application window on its page`);
    const isOurs = (url) => url.startsWith(`${origin}/`) && !url.startsWith(`${origin}/__noru/`);
    const frame = await frameOf(portFile, isOurs);
    screenshot(path.join(shots, `${label}.png`));
    // Whatever both share (a title bar, the warning bar of a browser without its sandbox),
    // a tab strip and an address bar add far more than this.
    assert.ok(
      frame.above + 40 <= reference.above,
      `${frame.above}px above the page, against ${reference.above}px in a tabbed window`,
    );
  }
}

runHostTest("window.test.mjs", check, {
  env: { DISPLAY: display, NORU_TESTHOST_WINDOWS: "1", PATH: `${bin}:${process.env.PATH}` },
});
