// Cross-checks the GGUF metadata reader against an independent parser (@huggingface/gguf):
// the same fixtures, written by tools/gguf_writer, must give the same seven values.
// Usage: node tests/node/gguf_crosscheck.mjs <gguf_writer> <gguf_metadata_dump> <work dir>
// Exits 77 (skipped) when the web project's dependencies are not installed.

import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [writer, dump, work] = process.argv.slice(2);
const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
let parser;
try {
  const entry = createRequire(path.join(ui, "package.json")).resolve("@huggingface/gguf");
  parser = await import(pathToFileURL(entry).href);
} catch {
  console.log("skipped: @huggingface/gguf is not installed (npm ci in ui/)");
  process.exit(77);
}

// name -> gguf_writer KEY=TYPE:VALUE arguments
const fixtures = {
  speech: ["general.name=str:Tiny ASR", "general.architecture=str:whisper",
    "general.languages=strs:en,de,zh-Hans", "stt.capability.streaming=bool:true",
    "stt.capability.translate=u8:0", "stt.capability.lang_detect=i32:7", "stt.variant=str:tdt"],
  llm: ["general.architecture=str:llama", "general.name=str:Chat", "llama.context_length=u32:4096"],
  flags: ["stt.capability.streaming=u64:1", "stt.capability.translate=f32:1",
    "stt.capability.lang_detect=u32:0", "general.languages=strs:"],
  repeated: ["general.name=str:first", "tokenizer.ggml.tokens=strs:a,b,c",
    "general.name=str:second", "general.architecture=str:Whisper"],
  unicode: ["general.name=str:Modèle ß 中文", "general.architecture=str:canary"],
  empty: [],
};

// What our reader keeps of a value, from the typed metadata of the other parser.
const FLAG_TYPES = new Set([0, 1, 4, 5, 7]); // UINT8, INT8, UINT32, INT32, BOOL
const text = (v) => (v && v.type === 8 ? v.value : null);
const flag = (v) => (v && FLAG_TYPES.has(v.type) ? Number(v.value) !== 0 : null);
const strings = (v) =>
  v && v.type === 9 && (v.value.length === 0 || v.subType === 8) ? v.value : null;

mkdirSync(work, { recursive: true });
let failed = 0;
for (const [name, args] of Object.entries(fixtures)) {
  const file = path.join(work, `${name}.gguf`);
  execFileSync(writer, ["--out", file, ...args]);
  const ours = JSON.parse(execFileSync(dump, [file], { encoding: "utf8" }));
  const opts = { allowLocalFile: true, typedMetadata: true };
  const { typedMetadata: m } = await parser.gguf(file, opts);
  const theirs = {
    name: text(m["general.name"]),
    architecture: text(m["general.architecture"]),
    variant: text(m["stt.variant"]),
    languages: strings(m["general.languages"]),
    streaming: flag(m["stt.capability.streaming"]),
    translate: flag(m["stt.capability.translate"]),
    lang_detect: flag(m["stt.capability.lang_detect"]),
  };
  const sorted = (o) => JSON.stringify(Object.fromEntries(Object.entries(o).sort()));
  const same = sorted(ours) === sorted(theirs);
  console.log(`${same ? "ok" : "DIFFERS"} ${name}`);
  if (!same) {
    console.log(`  ours:   ${JSON.stringify(ours)}\n  theirs: ${JSON.stringify(theirs)}`);
    failed += 1;
  }
}
process.exit(failed ? 1 : 0);
