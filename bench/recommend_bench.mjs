// One recommendation for the user's languages, timed against one JSON.parse of the catalog
// document it grades (src/catalog/catalog.json). Goal: at most a tenth of the parse.
//
// Usage: node bench/recommend_bench.mjs   (the web UI's node_modules must be installed)
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const ui = `${root}ui/`;
// Vite compiles the TypeScript source as the page build would; it lives in the UI's modules.
const vite = await import(pathToFileURL(createRequire(`${ui}package.json`).resolve("vite")).href);

const server = await vite.createServer({
  root: ui,
  configFile: false,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: "custom",
  optimizeDeps: { noDiscovery: true, include: [] },
});
const { modelCatalog } = await server.ssrLoadModule("/src/lib/catalog/catalog.ts");
await server.close();

const text = readFileSync(`${root}src/catalog/catalog.json`, "utf8");
const languageSets = [["en"], ["zh"], ["ja", "en"], ["en", "yue"], ["he"], ["pt-BR"], ["ru"], ["xx"]];

// The result is checked before a time is trusted.
const first = modelCatalog.recommend(["en"]).map((entry) => `${entry.model.id}:${entry.roles.join("+")}`);
if (first.join(" ") !== "parakeet-unified-en-0.6b:best+fast Qwen3-ASR-1.7B:accurate") {
  console.error(`unexpected recommendation for English: ${first.join(" ")}`);
  process.exit(1);
}
if (JSON.parse(text).models.length !== modelCatalog.models.length) {
  console.error("the parsed document differs from the page's catalog");
  process.exit(1);
}

// Nanoseconds per call: the median of several rounds of about 0.2 s each.
function time(call) {
  for (let i = 0; i < 200; i++) call(i);
  const rounds = [];
  for (let round = 0; round < 7; round++) {
    let calls = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < 200_000_000n) {
      for (let i = 0; i < 50; i++) call(calls++);
      elapsed = process.hrtime.bigint() - start;
    }
    rounds.push(Number(elapsed) / calls);
  }
  return rounds.sort((a, b) => a - b)[3];
}

let sink = 0;
const recommendNs = time((i) => {
  sink += modelCatalog.recommend(languageSets[i % languageSets.length]).length;
});
const parseNs = time(() => {
  sink += JSON.parse(text).models.length;
});
if (sink === 0) console.error("nothing was computed");

const ratio = recommendNs / parseNs;
console.log(`recommend (mean over ${languageSets.length} language lists): ${(recommendNs / 1000).toFixed(1)} us`);
console.log(`JSON.parse of catalog.json (${text.length} bytes): ${(parseNs / 1000).toFixed(1)} us`);
console.log(`ratio ${ratio.toFixed(3)}x (goal <= 0.1x): ${ratio <= 0.1 ? "met" : "NOT met"}`);
