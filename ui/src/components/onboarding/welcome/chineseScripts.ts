// The three ways of writing Chinese the user can pick, in the order they are offered.
import type { ChineseScript } from "../../../bindings";
import { canonicalLanguageCode } from "../../../lib/catalog";
import type { OnboardingChineseScript } from "../../../stores/onboarding";

export type ScriptChoice = { id: OnboardingChineseScript; characters: string; textLanguage: string; setting: ChineseScript };

export const scriptChoices: readonly ScriptChoice[] = [
  { id: "zh-Hans", characters: "简体", textLanguage: "zh-CN", setting: "simplified" },
  { id: "zh-Hant", characters: "繁體", textLanguage: "zh-TW", setting: "traditional_tw" },
  { id: "zh-HK", characters: "繁體", textLanguage: "zh-HK", setting: "traditional_hk" },
];

const chineseLanguages = new Set(["zh", "yue"]);

export function chineseLanguagesOf(languages: readonly string[]): string[] {
  return languages.filter((code) => chineseLanguages.has(canonicalLanguageCode(code)));
}

export function scriptSetting(script: OnboardingChineseScript): ChineseScript {
  return scriptChoices.find((choice) => choice.id === script)!.setting;
}
