// The recording overlay in the test host's real browser windows, on an Xvfb of its own (as
// tests/browser/desktop_overlay.test.mjs starts them):
// - show: the core's show_recording_overlay (the test host's /overlay, posted to the main thread
//   as a dictation does) until the overlay's page drew its first frame in the state, against a
//   Page.bringToFront of the shown main window until its next frame, in the same run (goals: at
//   most 150 ms, and at most 2x the bring-to-front, both by the median);
// - a cold start: a new browser of the same kind on the overlay's page until it listens, what a
//   show would take if each one started its browser;
// - memory with every window hidden (the main window closed by its user, the overlay hidden):
//   the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the test host's whole process
//   tree and its browsers' crash handlers (goal: at most 250 MB, an idle Electron
//   application's), and of the core alone (goal: at
//   most 20 MB) with what it is made of.
// The test host carries test-only code (its control endpoint, simulated devices); `noru` maps
// the same libraries. Usage: node bench/overlay_bench.mjs <path of noru-testhost>

import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir } from "node:fs/promises";
import path from "node:path";

import { control, eventually, runHostTest, step } from "../tests/browser/host.mjs";
import {
  BROWSER, armDrawProbe, bringToFrontMs, connectTo, drawnAt, findAll, median, pageOf, portFiles,
  startDesktop,
} from "../tests/browser/display.mjs";

const SHOWS = 20;
const SHOW_GOAL_MS = 150;
const RATIO_GOAL = 2;
const TREE_GOAL_MB = 250;
const CORE_GOAL_MB = 20;
const COLD_STARTS = 3;
const OFF_SCREEN = -32000;
// Long enough for the browsers' start-up work to settle before memory is read.
const SETTLE_MS = 5_000;

const desktop = await startDesktop("1920x1080");
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.ceil(values.length * 0.95) - 1];
const mb = (kb) => (kb / 1024).toFixed(1);

async function browserOf(root, label, origin) {
  const files = await findAll(root, "DevToolsActivePort");
  const file = files.find((f) => path.basename(path.dirname(f)) === label);
  const browser = await connectTo(file);
  const page = await pageOf(browser, (url) => url.startsWith(`${origin}/`) && !url.startsWith(`${origin}/__noru/`));
  return { browser, page, session: await page.context().newCDPSession(page) };
}

// ---- memory ----

async function parentsOf() {
  const children = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => null);
    if (!stat) continue;
    const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
  }
  return children;
}

function treeOf(pid, children) {
  return [pid, ...(children.get(pid) ?? []).flatMap((child) => treeOf(child, children))];
}

// PSS fields of one process, in kB.
async function rollup(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { pss: field("Pss"), anon: field("Pss_Anon"), file: field("Pss_File") };
}

// The core's PSS by what it maps: heap, thread stacks, each library, the rest anonymous.
async function coreParts(pid) {
  const parts = new Map();
  let name = "";
  for (const line of (await readFile(`/proc/${pid}/smaps`, "utf8")).split("\n")) {
    const header = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (header) {
      name = header[2] || "anonymous (thread stacks, allocator arenas)";
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+)/);
    if (pss) parts.set(name, (parts.get(name) ?? 0) + Number(pss[1]));
  }
  const tasks = await readdir(`/proc/${pid}/task`);
  const sorted = [...parts].sort((a, b) => b[1] - a[1]);
  const libraries = sorted.filter(([n]) => n.includes(".so"));
  return { sorted, threads: tasks.length, libraries };
}

// The crash handlers of the host's browsers: they leave the tree (their parent is init), and
// their database lies in the host's folders below `root`.
async function crashHandlersBelow(root) {
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const command = await readFile(`/proc/${entry}/cmdline`, "utf8").catch(() => "");
    if (command.startsWith("/usr/lib/chromium/chrome_crashpad_handler") && command.includes(`=${root}/`))
      found.push(Number(entry));
  }
  return found;
}

// Chromium processes outside `ours` (another test's, say): they take a share of the pages of the
// executable, so ours reads lower than it is alone.
async function otherBrowsers(ours) {
  let count = 0;
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry) || ours.has(Number(entry))) continue;
    const command = await readFile(`/proc/${entry}/cmdline`, "utf8").catch(() => "");
    if (command.startsWith("/usr/lib/chromium/")) ++count;
  }
  return count;
}

// ---- the show ----

async function timeShows(host, overlay, main) {
  const bounds = async () => (await overlay.session.send("Browser.getWindowForTarget")).bounds;
  const shows = [];
  const fronts = [];
  for (let i = 0; i < SHOWS; ++i) {
    await armDrawProbe(overlay.page);
    const since = Date.now();
    await control(host, "/overlay", { show: i % 2 ? "transcribing" : "recording" });
    shows.push(await drawnAt(overlay.page, since));
    fronts.push(await bringToFrontMs(main.page, main.session));
    await control(host, "/overlay", { hide: true });
    const gone = async () =>
      (await bounds()).left === OFF_SCREEN &&
      (await overlay.page.evaluate(() => !document.querySelector(".overlay-card, #overlay-state")));
    if (!(await eventually(gone))) throw new Error("the overlay did not go away after its hide");
    // The hide's own wait is over; the next show is a new dictation's.
  }
  return { shows, fronts };
}

// A new browser as the host starts one, on the overlay's page, until its page listens.
async function coldStart(url, work, i) {
  const profile = await mkdtemp(path.join(work, `cold-${i}-`));
  const args = [
    "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run",
    "--no-default-browser-check", "--disable-background-networking", "--disable-gpu",
    "--in-process-gpu", "--enable-features=NetworkServiceInProcess2", "--renderer-process-limit=1",
    "--no-unsandboxed-zygote",
    "--window-size=266,82", ...(process.getuid() === 0 ? ["--no-sandbox", "--test-type"] : []),
    `--app=${url}`,
  ];
  const since = Date.now();
  const child = spawn(BROWSER, args, { stdio: "ignore", env: { ...process.env, DISPLAY: desktop.display } });
  try {
    const [file] = await portFiles(profile, "the cold browser");
    const browser = await connectTo(file);
    const page = await pageOf(browser, (u) => u.includes("/src/overlay/"));
    await page.waitForFunction(() => document.documentElement.dataset.listening === "true", null, { polling: 5 });
    const ms = Date.now() - since;
    await browser.close();
    return ms;
  } finally {
    child.kill("SIGTERM");
    await new Promise((done) => child.once("exit", done));
  }
}

async function check(host, runner) {
  const { origin, root } = host.info;
  step("both windows open; the overlay's browser waits off screen");
  if (!(await eventually(async () => (await findAll(root, "DevToolsActivePort")).length >= 2, 20_000)))
    throw new Error("the test host did not open both windows");
  const overlay = await browserOf(root, "recording_overlay", origin);
  const main = await browserOf(root, "main", origin);
  await overlay.page.waitForFunction(() => document.documentElement.dataset.listening === "true");

  step(`${SHOWS} shows against as many bring-to-fronts`);
  const { shows, fronts } = await timeShows(host, overlay, main);

  step(`${COLD_STARTS} cold starts of a browser on the overlay's page`);
  const { url } = await control(host, "/page-url", { label: "recording_overlay" });
  const colds = [];
  for (let i = 0; i < COLD_STARTS; ++i) colds.push(await coldStart(url, desktop.work, i));

  step("every window hidden: memory");
  await main.page.close();  // as its user closes it: hidden, its browser ends
  await main.browser.close().catch(() => {});
  await overlay.browser.close();
  // Another Chromium would share the pages of the executable, and lower our figures.
  await runner.close();
  await new Promise((done) => setTimeout(done, SETTLE_MS));
  const core = host.child.pid;
  const tree = [...treeOf(core, await parentsOf()), ...(await crashHandlersBelow(root))];
  const sums = { pss: 0, anon: 0, file: 0 };
  for (const pid of tree) {
    const r = await rollup(pid);
    for (const key of Object.keys(sums)) sums[key] += r[key];
  }
  const own = await rollup(core);
  const others = await otherBrowsers(new Set(tree));
  const parts = await coreParts(core);

  const showMs = median(shows);
  const frontMs = median(fronts);
  console.log(`show to first frame in state: median ${showMs} ms, p95 ${p95(shows)} ms (goal <= ${SHOW_GOAL_MS} ms)`);
  console.log(`bring-to-front to next frame: median ${frontMs} ms, p95 ${p95(fronts)} ms`);
  console.log(`ratio: ${(showMs / Math.max(frontMs, 1)).toFixed(2)}x (goal <= ${RATIO_GOAL}x)`);
  console.log(`cold start to a listening page: median ${median(colds)} ms (${colds.join(", ")})`);
  console.log(
    `PSS, every window hidden: tree ${mb(sums.pss)} MB in ${tree.length} processes ` +
      `(anonymous ${mb(sums.anon)}, file ${mb(sums.file)}; goal <= ${TREE_GOAL_MB} MB), ` +
      `core ${mb(own.pss)} MB (goal <= ${CORE_GOAL_MB} MB), ${parts.threads} threads`,
  );
  if (others > 0)
    console.log(`  NOTE: ${others} other Chromium processes share the executable's pages: the tree's figure reads low`);
  console.log(`  core: anonymous ${mb(own.anon)} MB, file ${mb(own.file)} MB; ${parts.libraries.length} libraries mapped`);
  for (const [name, kb] of parts.sorted.slice(0, 12)) console.log(`  ${mb(kb).padStart(6)} MB  ${name}`);
}

runHostTest("overlay_bench.mjs", check, { env: desktop.hostEnv });
