// The web UI in Chromium against the running program (the test host), each measure beside a
// reference in the same browser and run:
// - page start: a load of the main page until its main view is drawn with the settings, against
//   a bare page of the same server that imports the bridge and awaits one get_app_settings
//   (the test host's /__bench/bare.html); the median ratio (goal: at most 4x), and the bytes of
//   script the main page loads.
// Usage: node bench/browser_bench.mjs <path of noru-testhost>

import { control, invokeIn, runHostTest, step } from "../tests/browser/host.mjs";

const LOADS = 20;
const WARM_UP = 2;
const PAGE_START_GOAL = 4;
// The main view marks its root once the settings are drawn; before it does, any first child of
// the root stands in.
const MAIN_VIEW = "[data-main-view]";
const MAIN_VIEW_FALLBACK = "#root > *";
const BARE_READY = "body[data-ready]";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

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

// A toggle's write, from the click to the settled switch, against a raw bridge invoke of the
// same command from the same page (200 alternating writes, goal: at most 1.5x the median).
// Not measured yet: it needs the settings screens' toggles.
async function measureToggleWrite(/* page, mainUrl */) {
  return null;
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

  step("which element shows the main view drawn");
  let mainView = MAIN_VIEW;
  try {
    await timedLoad(page, mainUrl, MAIN_VIEW, 5_000);
  } catch {
    mainView = MAIN_VIEW_FALLBACK;
    console.log(`  the main page marks no ${MAIN_VIEW}: waiting for ${MAIN_VIEW_FALLBACK}`);
  }

  step(`page start: ${LOADS} loads of each page, alternating`);
  const times = { main: [], bare: [] };
  for (let i = 0; i < WARM_UP + LOADS; i++) {
    const main = await timedLoad(page, mainUrl, mainView);
    const bare = await timedLoad(page, bareUrl, BARE_READY);
    if (i < WARM_UP) continue;
    times.main.push(main);
    times.bare.push(bare);
  }
  const ratio = median(times.main) / median(times.bare);
  const scripts = await scriptBytes(page, mainUrl, mainView);
  const total = scripts.reduce((sum, [, bytes]) => sum + bytes, 0);
  console.log(
    `page start: main ${median(times.main).toFixed(1)} ms, bare ${median(times.bare).toFixed(1)} ms ` +
      `(medians of ${LOADS}); ratio ${ratio.toFixed(2)}x (goal <= ${PAGE_START_GOAL}x)` +
      (ratio > PAGE_START_GOAL ? "  OVER THE GOAL" : ""),
  );
  console.log(`script bytes of the main page: ${total}`);
  for (const [path, bytes] of scripts) console.log(`  ${path}: ${bytes}`);

  const toggle = await measureToggleWrite(page, mainUrl);
  console.log(toggle === null ? "toggle write: not measured yet" : `toggle write: ${toggle}`);
}

runHostTest("browser_bench.mjs", bench);
