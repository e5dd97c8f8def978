// The shell in a real browser: a page served by the running program calls a command and hears an
// event, and every way in that lacks the window's token, its origin or its grants is refused.
// Usage: node tests/browser/shell.test.mjs <path of noru-testhost>

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";

import { control, eventually, findFile, invokeIn, runHostTest, step } from "./host.mjs";


// --- pages ----------------------------------------------------------------------------------

// Loads a window's page and waits until its bridge is there; over the fixture pages and the real
// web UI alike, so it reads nothing of what the page draws.
async function openReady(context, url) {
  const page = await context.newPage();
  const response = await page.goto(url);
  assert.equal(response.status(), 200, `the page answered ${response.status()}`);
  await page.evaluate(() => import("/__noru/bridge.js"));
  return page;
}

// Listens to `event` through the page's bridge; `heard(page)` lists the payloads (as JSON) since.
async function listenIn(page, event) {
  await page.evaluate(async (event) => {
    const { listen } = await import("/__noru/bridge.js");
    window.__heard ??= [];
    await listen(event, (record) => window.__heard.push(JSON.stringify(record.payload)));
  }, event);
}
const heard = (page) => page.evaluate(() => window.__heard);

// A page of another origin that opens the main window's WebSocket with its token and, if the
// socket ever opens, emits an event through it.
function startForeignServer(socketUrl) {
  const html = `<!doctype html><title>foreign</title><script>
    window.outcome = new Promise((resolve) => {
      const socket = new WebSocket(${JSON.stringify(socketUrl)});
      socket.onopen = () => {
        socket.send(JSON.stringify({ kind: "invoke", id: 1, name: "event:emit",
                                     args: { event: "notices-changed", payload: "foreign" } }));
        resolve("open");
      };
      socket.onclose = () => resolve("closed");
    });
  </script>`;
  const server = createServer((_, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(html);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })),
  );
}

// --- the steps ------------------------------------------------------------------------------

async function check(host, browser) {
  step("the test host serves pages and has a main window and the recording overlay");
  const { origin, root, recordings } = host.info;
  assert.ok(origin, "the test host reports no page server origin");
  const windows = await control(host, "/windows");
  assert.ok(windows.includes("main"), `no main window among ${JSON.stringify(windows)}`);
  assert.ok(windows.includes("recording_overlay"), `no overlay among ${JSON.stringify(windows)}`);
  const { url: mainUrl } = await control(host, "/page-url", { label: "main" });
  const token = new URL(mainUrl).searchParams.get("token");
  const context = await browser.newContext();

  step("the main window's page loads through the server and calls a command");
  const main = await openReady(context, mainUrl);
  assert.deepEqual(await invokeIn(main, "get_active_notices"), { value: [] });

  step("a setting changed from the page is saved, and bad arguments are refused");
  assert.deepEqual(await invokeIn(main, "change_paste_delay_ms_setting", { ms: 42 }), { value: null });
  // The store writes its file a moment after the change.
  assert.ok(await eventually(async () => {
    const stored = await findFile(root, "settings_store.json");
    return stored && /"paste_delay_ms":\s*42/.test(await readFile(stored, "utf8"));
  }), "settings_store.json under the test host's root never held the new delay");
  const refused = await invokeIn(main, "change_paste_delay_ms_setting", { ms: "soon" });
  assert.match(String(refused.error), /^invalid args `ms` for command `change_paste_delay_ms_setting`/);

  step("an event the core emits reaches the page's listener");
  await listenIn(main, "notices-changed");
  const payload = [{ id: "from-the-core" }];
  await control(host, "/emit", { event: "notices-changed", payload });
  await main.waitForFunction(() => window.__heard.length >= 1);
  assert.deepEqual(await heard(main), [JSON.stringify(payload)]);

  step("the page URL without its token, or with another, is refused");
  const probe = await context.newPage();
  for (const [name, url] of [
    ["no token", `${origin}/`],
    ["another token", mainUrl.replace(token, "0".repeat(token.length))],
  ]) {
    assert.equal((await probe.goto(url)).status(), 403, name);
  }

  step("a page of another origin holding the token cannot open the WebSocket");
  const foreign = await startForeignServer(`${origin.replace(/^http/, "ws")}/__noru/ws?token=${token}`);
  try {
    await probe.goto(foreign.url);
    assert.equal(await probe.evaluate(() => window.outcome), "closed", "the socket opened");
  } finally {
    foreign.server.close();
  }
  // Events arrive in order: once this one is in, a foreign emission would be in too.
  await control(host, "/emit", { event: "notices-changed", payload: "after the foreign page" });
  await main.waitForFunction(() => window.__heard.length >= 2);
  assert.deepEqual(await heard(main), [
    JSON.stringify(payload),
    JSON.stringify("after the foreign page"),
  ]);

  step("a plugin operation outside the window's grants is refused");
  const other = "recording_overlay";
  const { url: otherUrl } = await control(host, "/page-url", { label: other });
  const otherPage = await context.newPage();
  await otherPage.goto(otherUrl);
  assert.deepEqual(await invokeIn(otherPage, "autostart:is_enabled"), {
    error: "Command autostart:is_enabled not allowed by ACL",
  }, `from ${other}`);
  assert.equal(typeof (await invokeIn(main, "autostart:is_enabled")).value, "boolean", "from main");
  const written = path.join(root, "written.txt");
  assert.deepEqual(await invokeIn(main, "fs:write_file", { path: written, contents: "x" }), {
    error: "Command fs:write_file not allowed by ACL",
  });
  assert.ok(!existsSync(written), "fs:write_file wrote the file");

  step("local-file URLs serve the recordings folder and nothing else");
  assert.ok(recordings, "the test host reports no recordings folder");
  await mkdir(recordings, { recursive: true });
  await writeFile(path.join(root, "secret.txt"), "secret");
  await writeFile(path.join(recordings, "clip.wav"), "RIFF clip");
  for (const [file, status, body] of [
    [path.join(root, "secret.txt"), 403],
    [`${recordings}/${path.relative(recordings, root)}/secret.txt`, 403],
    [path.join(recordings, "clip.wav"), 200, "RIFF clip"],
  ]) {
    const got = await main.evaluate(async (file) => {
      const { convertFileSrc } = await import("/__noru/bridge.js");
      const response = await fetch(convertFileSrc(file));
      return { status: response.status, body: await response.text() };
    }, file);
    assert.equal(got.status, status, file);
    if (body !== undefined) assert.equal(got.body, body, file);
  }
}


runHostTest("shell.test.mjs", check, {
  afterExit: (host) =>
    assert.ok(!existsSync(host.info.root), "noru-testhost left its temporary folder behind"),
});
