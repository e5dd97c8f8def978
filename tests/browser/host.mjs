// What the browser tests share: the test host started and spoken to over its control routes,
// and calls through a page's bridge.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readdir } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const { chromium } = createRequire(path.join(here, "../../ui/package.json"))("playwright-core");

let current = "starting the test host";
// Names what the test does next: printed now, and named again if it fails.
export function step(name) {
  current = name;
  console.log(`- ${name}`);
}

// The frame of a browser test: starts the test host given as the first argument, runs
// `check(host, browser, executable)` in a Chromium, asks the host to exit and checks its status
// (then `afterExit(host)`), and reports the step that failed with the host's last lines. `env`
// is added to the host's environment.
// `hostOf(path)` names the host to start instead, from the given one's path.
export function runHostTest(
  script,
  check,
  { afterExit = () => {}, tail = 40, env = {}, hostOf = (given) => given } = {},
) {
  let host;
  const main = async () => {
    const given = process.argv[2];
    if (!given) throw new Error(`usage: node ${script} <path of noru-testhost>`);
    const executable = hostOf(given);
    const started = startHost(executable, env);
    host = started.host;
    let browser;
    try {
      await started.ready;
      browser = await chromium.launch({
        executablePath: "/usr/bin/chromium",
        args: process.getuid() === 0 ? ["--no-sandbox"] : [],
      });
      await check(host, browser, executable);
    } finally {
      await browser?.close();
      if (host.info) await control(host, "/exit", { code: 0 }).catch(() => host.child.kill("SIGTERM"));
      else host.child.kill("SIGTERM");
      const status = await host.exited;
      if (host.info) {
        assert.equal(status, 0, `noru-testhost ended with ${status}`);
        afterExit(host);
      }
    }
  };
  main().then(
    () => console.log("ok"),
    (error) => {
      console.error(`not ok: ${current}\n${error.stack ?? error}`);
      if (host?.output) console.error(`--- noru-testhost output (last lines)\n${host.output.split("\n").slice(-tail).join("\n")}`);
      process.exitCode = 1;
    },
  );
}

// Starts the host, with `env` added to this process's environment (HF_ENDPOINT, say), and
// resolves with its ready line; keeps its output for failure messages.
export function startHost(executable, env = {}) {
  const child = spawn(executable, [], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  const host = { child, output: "", exited: null, info: null };
  host.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  const ready = new Promise((resolve, reject) => {
    let pending = "";
    child.stdout.on("data", (chunk) => {
      host.output += chunk;
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        // The console log shares standard output: the ready line is the JSON with `control`.
        if (!host.info && line.startsWith('{"')) {
          const parsed = JSON.parse(line);
          if (parsed.control) resolve((host.info = parsed));
        }
      }
    });
    child.stderr.on("data", (chunk) => (host.output += chunk));
    child.on("error", reject);
    host.exited.then((status) =>
      reject(new Error(`noru-testhost ended (${status}) before it was ready:\n${host.output}`)),
    );
  });
  return { host, ready };
}

export async function control(host, route, body = {}) {
  const response = await fetch(host.info.control + route, {
    method: "POST",
    headers: { Authorization: `Bearer ${host.info.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`control ${route} answered ${response.status}: ${text}`);
  return JSON.parse(text);
}

// Runs `name` with `args` through the page's bridge: {value} or {error} as the page sees it.
export function invokeIn(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const { invoke } = await import("/__noru/bridge.js");
      try {
        return { value: await invoke(name, args) };
      } catch (error) {
        return { error: error instanceof Error ? `Error: ${error.message}` : error };
      }
    },
    [name, args],
  );
}

// The first file called `name` below `dir`, or null.
export async function findFile(dir, name) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = await findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

// Polls `condition` until it holds or `ms` (ten seconds) have passed; whether it held.
export async function eventually(condition, ms = 10_000) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    if (await condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

// The loopback model hub built beside the test host (`fixture_hub`), started with `args`;
// `url` resolves with the address it prints first. It is killed when this process exits and
// never keeps it alive.
export function startFixtureHub(testhost, args = []) {
  const child = spawn(path.resolve(path.dirname(testhost), "../support/fixture_hub"), args, {
    stdio: ["ignore", "pipe", "inherit"],
  });
  process.on("exit", () => child.kill("SIGTERM"));
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (!out.includes("\n")) return;
      resolve(out.split("\n")[0].trim());
      child.stdout.destroy();
      child.unref();
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`fixture_hub ended (${code}) before its address`)));
  });
  return { child, url };
}

// The loopback language-model provider built beside the test host (`fixture_chat`), started
// with `args`; resolves with the process and its base address. It is killed when this process
// exits.
export function startFixtureChat(testhost, args = []) {
  const program = path.resolve(path.dirname(testhost), "../support/fixture_chat");
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => child.kill("SIGTERM"));
  return new Promise((resolve, reject) => {
    let pending = "";
    child.stdout.on("data", (chunk) => {
      pending += chunk;
      const end = pending.indexOf("\n");
      if (end >= 0) resolve({ child, base: pending.slice(0, end).trim() });
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`fixture_chat ended (${code})`)));
  });
}

// A tone model whose file (and so its id) is `id`, written by the build's GGUF writer in
// `modelsDir`, where the program looks for models of the user's own; `extra` are more metadata
// entries.
export function writeToneModel(
  testhost,
  modelsDir,
  { id = "tone", name = "Tone", streaming = false, extra = [] } = {},
) {
  const writer = path.resolve(path.dirname(testhost), "../../tools/gguf_writer/gguf_writer");
  const result = spawnSync(writer, [
    "--out", path.join(modelsDir, `${id}.gguf`),
    `general.name=str:${name}`, "general.architecture=str:canary", "general.languages=strs:en",
    `stt.capability.streaming=bool:${streaming}`, "stt.capability.translate=bool:false",
    "stt.capability.lang_detect=bool:false", ...extra,
  ]);
  assert.equal(result.status, 0, `gguf_writer failed: ${result.stderr}`);
}

// The models of the page's list whose file the hub at `hubUrl` serves, each with the file's
// digest and size as `/catalog-file` takes them.
export async function servedModels(page, hubUrl) {
  const { value: models } = await invokeIn(page, "get_available_models");
  const served = [];
  for (const model of models) {
    const source = model.source?.HuggingFace;
    if (!source) continue;
    const response = await fetch(`${hubUrl}/${source.repo_id}/resolve/${source.revision}/${model.filename}`);
    if (!response.ok) continue;
    const bytes = Buffer.from(await response.arrayBuffer());
    served.push({
      model,
      file: {
        repository: source.repo_id,
        filename: model.filename,
        sha256: createHash("sha256").update(bytes).digest("hex"),
        size: bytes.length,
      },
    });
  }
  return served;
}
