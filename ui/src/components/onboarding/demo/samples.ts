// The sentence that lands in the demo's app, in one of the user's languages.
import type { OnboardingChineseScript } from "../../../stores/onboarding";
import type { DemoMode } from "./cycle";

export type DemoSample = { text: string; lang: string };

const samples: Record<string, string> = {
  es: "Oye, ¿podemos mover la revisión de diseño de mañana a las tres? Quiero un poco más de tiempo para terminar las maquetas.",
  fr: "Est-ce qu'on peut décaler la revue de design de demain à quinze heures ? J'aimerais un peu plus de temps pour finir les maquettes.",
  de: "Können wir die Design-Besprechung morgen auf drei Uhr verschieben? Ich brauche noch etwas Zeit für die Entwürfe.",
  ja: "明日のデザインレビューを三時に変更できますか？モックアップを仕上げる時間が少し欲しいです。",
  ko: "내일 디자인 리뷰를 세 시로 옮길 수 있을까요? 시안을 마무리할 시간이 조금 더 필요해요.",
  "zh-Hans": "我们明天的设计评审能改到三点吗？我想多一点时间把原型做完。",
  "zh-Hant": "我們明天的設計評審能改到三點嗎？我想多一點時間把原型做完。",
  "zh-HK": "我哋聽日嘅設計評審可唔可以改到三點？我想多啲時間做完個原型。",
  pt: "Podemos mudar a revisão de design de amanhã para as três? Quero um pouco mais de tempo para terminar os protótipos.",
  ru: "Можем перенести завтрашний дизайн-ревью на три часа? Хочу ещё немного времени, чтобы доделать макеты.",
  it: "Possiamo spostare la revisione del design di domani alle tre? Vorrei un po' più di tempo per finire i prototipi.",
};

const englishTexts: Record<DemoMode, string> = {
  hold: "Yes! Running ten minutes late, save me a seat.",
  tap: "Picnic in the park on Saturday, then dinner at Rosa's. Bring the blue blanket and the good speaker.",
};

// The language a Chinese script's characters are written in.
const scriptLanguages: Record<OnboardingChineseScript, string> = {
  "zh-Hans": "zh-CN",
  "zh-Hant": "zh-TW",
  "zh-HK": "zh-HK",
};

const chineseLanguages = new Set(["zh", "yue"]);

// Each piece ends after a run of sentence marks and the white space after it.
export function splitSentences(text: string): string[] {
  return (text.match(/[^?？。！!.]*(?:[?？。！!.]+\s*|$)/g) ?? [])
    .map((sentence) => sentence.trim())
    .filter((sentence) => sentence !== "");
}

export function demoSample(mode: DemoMode, languages: readonly string[], script: OnboardingChineseScript): DemoSample {
  const r = mode === "hold" ? 0 : 1;
  const language = languages.length > 0 ? languages[r % languages.length]! : "en";
  const chinese = chineseLanguages.has(language);
  const sample = samples[chinese ? script : language];
  if (sample === undefined) return { text: englishTexts[mode], lang: "en" };
  const sentences = splitSentences(sample);
  return { text: sentences[r % sentences.length]!, lang: chinese ? scriptLanguages[script] : language };
}
