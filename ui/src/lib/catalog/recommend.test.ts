import { describe, expect, test } from "vitest";
import { createModelCatalog, defaultModelFile, modelCatalog } from "./catalog";
import type { CatalogDocument, CatalogModel, ModelResults } from "./catalog";
import {
  defaultRecommendedModel,
  isWeakLanguage,
  languageErrorPercent,
  recommend,
  recommendedModelFor,
  recommendedPicks,
  undetectablePreferences,
} from "./grading";
import { findModelLanguage } from "./modelLanguages";

const shipped = (id: string): CatalogModel => {
  const model = modelCatalog.models.find((m) => m.id === id);
  if (!model) throw new Error(`no model ${id}`);
  return model;
};
const summary = (languages: string[]) => recommend(languages).map((e) => [e.model.id, e.roles]);

describe("the shipped catalog", () => {
  test.each([
    [["en"], [["parakeet-unified-en-0.6b", ["best", "fast"]], ["Qwen3-ASR-1.7B", ["accurate"]]]],
    [["zh"], [["Qwen3-ASR-0.6B", ["best"]], ["Fun-ASR-Nano-2512", ["fast"]], ["Qwen3-ASR-1.7B", ["accurate"]]]],
    [["ja", "en"], [["Fun-ASR-MLT-Nano-2512", ["best", "accurate"]], ["Fun-ASR-Nano-2512", ["fast"]]]],
    [["ru"], [["gigaam-v3-e2e-rnnt", ["best", "fast", "accurate"]]]],
    // Nothing serves Hebrew below 20 %: the least bad model takes every role, however slow.
    [["he"], [["whisper-large-v3", ["best", "fast", "accurate"]]]],
    // The detector cannot tell Cantonese, so the model that cannot either leaves the pool.
    [["en", "yue"], [["Qwen3-ASR-0.6B", ["best", "fast", "accurate"]]]],
    [["xx"], []],
    [[], []],
  ])("%j", (languages, expected) => {
    expect(summary(languages)).toEqual(expected);
  });

  test.each([
    [["pt-BR"], ["pt"]],
    [["iw"], ["he"]],
    [["tl"], ["fil"]],
    [["EN-us", "en", "ja-JP"], ["en", "ja"]],
  ])("%j is recommended as %j", (languages, same) => {
    expect(summary(languages)).toEqual(summary(same));
    expect(summary(same)).not.toEqual([]);
  });

  test.each([
    ["Qwen3-ASR-1.7B", "en", 3.23, 7.344],
    ["canary-qwen-2.5b", "en", 3.58, undefined],
    ["Qwen3-ASR-0.6B", "zh", 7.57, 3.091],
    ["Qwen3-ASR-1.7B", "zh", 7.14, 7.344],
    ["Fun-ASR-Nano-2512", "zh", 8.59, undefined],
    ["whisper-large-v3", "he", 26.73, 15.038],
    ["parakeet-unified-en-0.6b", "en", 3.99, 1.187],
  ])("%s %s: error %s, accelerated wait %s s", (id, code, error, wait) => {
    expect(languageErrorPercent(shipped(id), code)).toBe(error);
    const accelerated = modelCatalog.data.results[id].performance.accelerated!;
    if (wait !== undefined) expect(30 / accelerated).toBeCloseTo(wait, 3);
  });

  test("the processor waits and the mean that decide the fast and the Japanese picks", () => {
    const cpuWait = (id: string) => 30 / modelCatalog.data.results[id].performance.cpu!;
    expect(cpuWait("parakeet-unified-en-0.6b")).toBeCloseTo(2.15, 2);
    expect(cpuWait("Fun-ASR-Nano-2512")).toBeCloseTo(3.776, 3);
    const mlt = shipped("Fun-ASR-MLT-Nano-2512");
    expect(Math.sqrt(languageErrorPercent(mlt, "ja")! * languageErrorPercent(mlt, "en")!)).toBeCloseTo(3.372, 3);
  });

  test.each([
    ["he", true],
    ["iw", true],
    ["xx", true],
    ["en", false],
    ["zh-TW", false],
  ])("%s is weak: %s", (code, weak) => {
    expect(isWeakLanguage(code)).toBe(weak);
  });

  test.each([
    [[], "parakeet-unified-en-0.6b"],
    [["xx"], "parakeet-unified-en-0.6b"],
    [["ru", "xx"], "gigaam-v3-e2e-rnnt"],
    [["xx", "ru"], "parakeet-unified-en-0.6b"],
    [["zh"], "Qwen3-ASR-0.6B"],
  ])("the default model for %j is %s", (languages, id) => {
    expect(defaultRecommendedModel(languages)?.id).toBe(id);
  });

  test("picks follow the roles, and a model that is not offered is left out without promoting another", () => {
    const picks = (offered: (m: CatalogModel) => boolean) =>
      recommendedPicks(["zh"], offered).map((p) => [p.model.id, p.role]);
    expect(picks(() => true)).toEqual([
      ["Qwen3-ASR-0.6B", "pick"],
      ["Fun-ASR-Nano-2512", "faster"],
      ["Qwen3-ASR-1.7B", "accurate"],
    ]);
    expect(picks((m) => m.id !== "Qwen3-ASR-0.6B")).toEqual([
      ["Fun-ASR-Nano-2512", "faster"],
      ["Qwen3-ASR-1.7B", "accurate"],
    ]);
    expect(recommendedModelFor(["xx"])).toBeUndefined();
  });

  test.each([
    ["Fun-ASR-MLT-Nano-2512", ["en", "yue", "YUE"], ["yue"]],
    ["Fun-ASR-MLT-Nano-2512", ["fil", "en"], []],
    ["Qwen3-ASR-0.6B", ["en", "yue"], []],
    ["parakeet-unified-en-0.6b", ["en", "yue"], []],
  ])("%s cannot detect %j: %j", (id, languages, expected) => {
    expect(undetectablePreferences(shipped(id), languages)).toEqual(expected);
  });

  test.each([
    ["nemotron-3.5-asr-streaming-0.6b", "EN-us", "en-US"],
    ["nemotron-3.5-asr-streaming-0.6b", "en", "en-US"],
    ["Fun-ASR-MLT-Nano-2512", "fil", "tl"],
    ["whisper-large-v3", "iw", "he"],
    ["parakeet-unified-en-0.6b", "de", undefined],
  ])("%s has %s as %s", (id, code, own) => {
    expect(findModelLanguage(shipped(id), code)).toBe(own);
  });

  test("is frozen", () => {
    expect(Object.isFrozen(modelCatalog)).toBe(true);
    expect(Object.isFrozen(modelCatalog.models[0].languages)).toBe(true);
    expect(modelCatalog.curatedModels).toHaveLength(29);
    expect(modelCatalog.detectorLanguages.get("he")).toBe("iw");
  });
});

// ---- Small catalogs for the rules the shipped figures do not reach ----

type Entry = { name?: string; languages: string[]; detects?: boolean; results?: ModelResults };

function catalogOf(byId: Record<string, Entry>) {
  const models = Object.entries(byId).map(
    ([id, entry]): CatalogModel => ({
      id,
      name: entry.name ?? id,
      description: "",
      repository: `o/${id}`,
      revision: "r",
      previousRevisions: [],
      license: "other",
      family: "f",
      parameters: "1M",
      languages: entry.languages,
      capabilities: { streaming: false, translate: false, languageDetection: entry.detects ?? false, timestamps: false },
      quant: "Q8_0",
      role: "asr",
      curated: true,
      minEngine: "0.2.4",
      files: { Q8_0: { filename: `${id}.gguf`, size: 1, sha256: "s" } },
    }),
  );
  const detector = { ...models[0], id: "detector", role: "langid" as const, curated: false, languages: ["en", "de"] };
  const results = Object.fromEntries(
    Object.entries(byId).flatMap(([id, entry]) => (entry.results ? [[id, entry.results]] : [])),
  );
  const document: CatalogDocument = {
    schema: 2,
    kelvanoCpp: "0.4.0",
    methodology: modelCatalog.methodology,
    benchmarks: {},
    languageDetector: "detector",
    models: [...models, detector],
    results,
  };
  return createModelCatalog(structuredClone(document));
}

const measured = (errors: Record<string, number>, accelerated: number, cpu?: number): ModelResults => ({
  accuracy: Object.fromEntries(Object.entries(errors).map(([code, error]) => [code, { error, ciLower: error }])),
  performance: { accelerated, cpu },
});

describe("small catalogs", () => {
  test.each([
    // No figures at all: the first supporting model by name.
    [
      "by name",
      { z: { name: "Zeta", languages: ["de"] }, a: { name: "Alpha", languages: ["de"] } },
      ["de"],
      [["a", ["best", "fast", "accurate"]]],
    ],
    [
      "by name among those that need no help with several languages",
      {
        a: { name: "Alpha", languages: ["en", "yue"] },
        m: { name: "Mid", languages: ["en", "yue"], detects: true },
      },
      ["en", "yue"],
      [["m", ["best", "fast", "accurate"]]],
    ],
    [
      "by name when every one needs help",
      { z: { name: "Zeta", languages: ["en", "yue"] }, a: { name: "Alpha", languages: ["en", "yue"] } },
      ["en", "yue"],
      [["a", ["best", "fast", "accurate"]]],
    ],
    [
      "a model without an accelerated figure is no candidate",
      {
        a: { name: "Alpha", languages: ["de"], results: measured({ de: 5 }, 0, 10) },
        b: { name: "Beta", languages: ["de"], results: measured({ de: 9 }, 10, 10) },
      },
      ["de"],
      [["b", ["best", "fast", "accurate"]]],
    ],
    [
      "the first on a tie",
      {
        a: { languages: ["de"], results: measured({ de: 5 }, 10, 10) },
        b: { languages: ["de"], results: measured({ de: 5 }, 10, 10) },
      },
      ["de"],
      [["a", ["best", "fast", "accurate"]]],
    ],
    [
      "fast by processor wait when none is quick enough, best by score when none is within the wait",
      {
        a: { languages: ["de"], results: measured({ de: 5 }, 5, 1) },
        b: { languages: ["de"], results: measured({ de: 4 }, 2, 6) },
      },
      ["de"],
      [["a", ["best", "accurate"]], ["b", ["fast"]]],
    ],
    [
      "fast is best when no model has a processor figure",
      {
        a: { languages: ["de"], results: measured({ de: 5 }, 10) },
        b: { languages: ["de"], results: measured({ de: 4 }, 4) },
      },
      ["de"],
      [["a", ["best", "fast"]], ["b", ["accurate"]]],
    ],
    [
      "accurate by error when none is within its wait",
      {
        a: { languages: ["de"], results: measured({ de: 5 }, 2, 20) },
        b: { languages: ["de"], results: measured({ de: 3 }, 1, 1) },
      },
      ["de"],
      [["a", ["best", "fast"]], ["b", ["accurate"]]],
    ],
    [
      "only models that need help are usable: they stay in the pool",
      {
        a: { languages: ["en", "yue"], results: measured({ en: 5, yue: 5 }, 20, 20) },
        b: { languages: ["en", "yue"], detects: true, results: measured({ en: 30, yue: 30 }, 20, 20) },
      },
      ["en", "yue"],
      [["a", ["best", "fast", "accurate"]]],
    ],
  ])("%s", (_, models, languages, expected) => {
    const entries = catalogOf(models as Record<string, Entry>).recommend(languages);
    expect(entries.map((e) => [e.model.id, e.roles])).toEqual(expected);
  });
});

describe("load-time failures", () => {
  test("a catalog without its language detector", () => {
    const document = { ...modelCatalog.data, languageDetector: "lang-x", models: modelCatalog.data.models.slice(0, 3) };
    expect(() => createModelCatalog(document)).toThrow("Catalog has no language detector lang-x");
  });

  test("a model without the file of its quantisation", () => {
    expect(defaultModelFile(shipped("lang-id-voxlingua107-ecapa")).size).toBe(45_299_872);
    const model = { ...shipped("whisper-large-v3"), quant: "Q2_K" };
    expect(() => defaultModelFile(model)).toThrow("whisper-large-v3 has no Q2_K file");
  });
});
