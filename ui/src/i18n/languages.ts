// Stand-in until the localisation lands: text direction only.
const rtl = new Set(["ar", "he"]);

export function getLanguageDirection(code: string): "ltr" | "rtl" {
  return rtl.has(code.split("-")[0].toLowerCase()) ? "rtl" : "ltr";
}

export function applyLanguageDirection(code: string): void {
  document.documentElement.dir = getLanguageDirection(code);
  document.documentElement.lang = code;
}
