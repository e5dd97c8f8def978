// Language codes as models, settings and the operating system write them, reduced to the one
// form that the benchmark results are keyed by.

const legacyCodes: Record<string, string> = { tl: "fil", no: "nb", iw: "he", jw: "jv" };

// "zh-TW" gives "zh"; an empty text stays empty.
export function baseLanguageCode(code: string): string {
  return code.trim().toLowerCase().split("-")[0];
}

export function canonicalLanguageCode(code: string): string {
  const base = baseLanguageCode(code);
  return Object.hasOwn(legacyCodes, base) ? legacyCodes[base] : base;
}
