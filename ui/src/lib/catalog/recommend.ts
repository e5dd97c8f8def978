// The recommendation: for the user's spoken languages, the curated model that serves them best
// overall, one that is quick on a processor alone and the most accurate one.
import type { CatalogModel, ModelCatalog } from "./catalog";
import { canonicalLanguageCode } from "./languageCodes";
import { modelSupportsLanguage, undetectableIn } from "./modelLanguages";

export type RecommendationRole = "best" | "fast" | "accurate";
export type RecommendationEntry = { model: CatalogModel; roles: RecommendationRole[] };

type Candidate = {
  model: CatalogModel;
  error: number;
  waitSeconds: number;
  cpuWaitSeconds: number | undefined;
  worstError: number;
  manual: boolean;
  score: number;
};

// The first candidate in catalog order wins a tie.
function lowest(candidates: readonly Candidate[], key: (candidate: Candidate) => number): Candidate | undefined {
  let found: Candidate | undefined;
  let foundKey = Infinity;
  for (const candidate of candidates) {
    const value = key(candidate);
    if (found === undefined || value < foundKey) {
      found = candidate;
      foundKey = value;
    }
  }
  return found;
}

function distinctCodes(languages: readonly string[]): string[] {
  return [...new Set(languages.map(canonicalLanguageCode))];
}

export function recommendFrom(catalog: ModelCatalog, languages: readonly string[]): RecommendationEntry[] {
  const codes = distinctCodes(languages);
  if (codes.length === 0) return [];
  const method = catalog.methodology;
  const supporting = catalog.curatedModels.filter((model) => codes.every((code) => modelSupportsLanguage(model, code)));
  const isManual = (model: CatalogModel) =>
    codes.length > 1 && undetectableIn(catalog.detectorLanguages, model, languages).length > 0;

  const candidates: Candidate[] = [];
  for (const model of supporting) {
    const results = Object.hasOwn(catalog.data.results, model.id) ? catalog.data.results[model.id] : undefined;
    const accelerated = results?.performance.accelerated;
    if (!results || !accelerated) continue;
    const cellOf = (code: string) => (Object.hasOwn(results.accuracy, code) ? results.accuracy[code] : undefined);
    const errors = codes.map((code) => cellOf(code)?.error);
    if (errors.some((error) => error === undefined)) continue;
    const measured = errors as number[];
    const error = Math.exp(measured.reduce((sum, e) => sum + Math.log(e), 0) / measured.length);
    const waitSeconds = method.dictationSeconds / accelerated;
    const cpu = results.performance.cpu;
    candidates.push({
      model,
      error,
      waitSeconds,
      cpuWaitSeconds: cpu ? method.dictationSeconds / cpu : undefined,
      worstError: Math.max(...measured),
      manual: isManual(model),
      score: error + method.waitWeight * Math.max(0, waitSeconds - method.freeWaitSeconds),
    });
  }

  if (candidates.length === 0) {
    // No benchmark covers the combination: the first supporting model by name.
    let offered = supporting;
    if (codes.length > 1) {
      const detectable = supporting.filter((model) => !isManual(model));
      if (detectable.length > 0) offered = detectable;
    }
    const [first] = [...offered].sort((a, b) => a.name.localeCompare(b.name));
    return first ? [{ model: first, roles: ["best", "fast", "accurate"] }] : [];
  }

  const usable = candidates.filter((c) => c.worstError < method.maxLanguageErrorPercent);
  const automatic = usable.filter((c) => !c.manual);
  const pool = automatic.length > 0 ? automatic : usable.length > 0 ? usable : candidates;

  let best: Candidate;
  let fast: Candidate;
  let accurate: Candidate;
  if (usable.length > 0) {
    const quick = pool.filter((c) => c.waitSeconds <= method.overallMaxWaitSeconds);
    best = lowest(quick.length > 0 ? quick : pool, (c) => c.score)!;
    const withCpu = pool.filter((c) => c.cpuWaitSeconds !== undefined);
    fast =
      lowest(
        withCpu.filter((c) => c.cpuWaitSeconds! <= method.fastCpuMaxWaitSeconds),
        (c) => c.error,
      ) ??
      lowest(withCpu, (c) => c.cpuWaitSeconds! + c.error / 1000) ??
      best;
    accurate =
      lowest(
        pool.filter((c) => c.waitSeconds <= method.accurateMaxWaitSeconds),
        (c) => c.error,
      ) ??
      lowest(pool, (c) => c.error) ??
      best;
  } else {
    best = lowest(pool, (c) => c.worstError + c.error / 1000)!;
    fast = best;
    accurate = best;
  }

  const entries: RecommendationEntry[] = [];
  for (const [role, candidate] of [
    ["best", best],
    ["fast", fast],
    ["accurate", accurate],
  ] as const) {
    const entry = entries.find((e) => e.model === candidate.model);
    if (entry) entry.roles.push(role);
    else entries.push({ model: candidate.model, roles: [role] });
  }
  return entries;
}
