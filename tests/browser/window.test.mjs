// The program's windows are application windows: on a display (an Xvfb of the test's own), the
// test host opens its main window in Chromium as the program does, and the window has only a
// title bar above its page, no tab strip and no address bar. A tabbed browser window of the same
// Chromium on the same display is the comparison.
// Usage: node tests/browser/window.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";

import { runHostTest, step } from "./host.mjs";
import { BROWSER, connectTo, pageOf, portFiles, screenshot, startDesktop } from "./display.mjs";

const asRoot = process.getuid() === 0 ? ["--no-sandbox"] : [];

// How much of the window, over the debugging protocol of the browser whose profile holds
// `portFile`, lies above its page: the window's height against the page's; and the page's URL.
async function frameOf(portFile, isPage = () => true) {
  const browser = await connectTo(portFile);
  try {
    const page = await pageOf(browser, isPage);
    await page.waitForLoadState("load");
    const session = await page.context().newCDPSession(page);
    const { bounds } = await session.send("Browser.getWindowForTarget");
    const inner = await page.evaluate(() => window.innerHeight);
    return { url: page.url(), above: bounds.height - inner };
  } finally {
    await browser.close();
  }
}

const desktop = await startDesktop();

async function check(host, _browser, executable) {
  const { origin, root } = host.info;
  // Beside the build's other screenshots: <build>/tests/testhost/noru-testhost.
  const shots = path.join(path.dirname(executable), "../../screenshots/window");
  await mkdir(shots, { recursive: true });

  step("a tabbed browser window of the same Chromium, for comparison");
  const profile = path.join(desktop.work, "tabbed");
  const args = [
    "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run",
    "--no-default-browser-check", ...asRoot, "about:blank",
  ];
  const env = { ...process.env, DISPLAY: desktop.display };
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
    screenshot(desktop, path.join(shots, `${label}.png`));
    // Whatever both share (a title bar, the warning bar of a browser without its sandbox),
    // a tab strip and an address bar add far more than this.
    assert.ok(
      frame.above + 40 <= reference.above,
      `${frame.above}px above the page, against ${reference.above}px in a tabbed window`,
    );
  }
}

runHostTest("window.test.mjs", check, { env: desktop.hostEnv });
