// Runs every *.test.mjs beside this file, one Node process each, against the test host given as
// the first argument: `node tests/browser/run.mjs build/tests/testhost/noru-testhost`.
// Exits non-zero when any of them fails.

import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const host = process.argv[2];
if (!host) {
  console.error("usage: node tests/browser/run.mjs <path of noru-testhost>");
  process.exit(2);
}

const files = readdirSync(here).filter((name) => name.endsWith(".test.mjs")).sort();
const failed = [];
for (const file of files) {
  console.log(`# ${file}`);
  const result = spawnSync(process.execPath, [path.join(here, file), path.resolve(host)], {
    stdio: "inherit",
  });
  if (result.status !== 0) failed.push(file);
}
console.log(failed.length ? `failed: ${failed.join(", ")}` : `all ${files.length} passed`);
process.exit(failed.length ? 1 : 0);
