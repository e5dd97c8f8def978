// Lays out a hub cache with an independent client (@huggingface/hub): downloads files of one
// repository from the hub at <hub url> into <cache dir> and prints, as one JSON object, each
// file's path as the client answers it.
// Usage: node tests/node/hub_cache_crosscheck.mjs <hub url> <cache dir> <repo> <file>...
// Exits 77 (skipped) when the web project's dependencies are not installed.

import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [hubUrl, cacheDir, repo, ...files] = process.argv.slice(2);
const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
let hub;
try {
  const entry = createRequire(path.join(ui, "package.json")).resolve("@huggingface/hub");
  hub = await import(pathToFileURL(entry).href);
} catch {
  console.log("skipped: @huggingface/hub is not installed (npm ci in ui/)");
  process.exit(77);
}

const paths = {};
for (const file of files) {
  paths[file] = await hub.downloadFileToCacheDir({ repo, path: file, hubUrl, cacheDir });
}
console.log(JSON.stringify(paths));
