// The operating system's preferred languages, which the shell puts in every page before its
// scripts run.

export type SystemChineseScript = "simplified" | "traditional_tw" | "traditional_hk" | null;

export type SystemLanguages = {
  languages: string[];
  chinese_script: SystemChineseScript;
};

declare global {
  interface Window {
    __NORU_SYSTEM_LANGUAGES__?: SystemLanguages;
  }
}

const chineseScripts = new Set<unknown>(["simplified", "traditional_tw", "traditional_hk", null]);

// Null when the value is missing or not of that shape.
export function readSystemLanguages(): SystemLanguages | null {
  const value: unknown = window.__NORU_SYSTEM_LANGUAGES__;
  if (typeof value !== "object" || value === null) return null;
  const { languages, chinese_script } = value as Record<string, unknown>;
  if (!Array.isArray(languages) || !languages.every((code) => typeof code === "string")) return null;
  if (!chineseScripts.has(chinese_script)) return null;
  return { languages: [...languages], chinese_script: chinese_script as SystemChineseScript };
}
