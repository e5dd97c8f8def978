import { expect, test } from "vitest";
import { demoSample, splitSentences } from "./samples";

const english = {
  hold: { text: "Yes! Running ten minutes late, save me a seat.", lang: "en" },
  tap: {
    text: "Picnic in the park on Saturday, then dinner at Rosa's. Bring the blue blanket and the good speaker.",
    lang: "en",
  },
};

test("German and French: the hold cycle lands the first German sentence, the tap cycle the second French one", () => {
  expect(demoSample("hold", ["de", "fr"], "zh-Hans")).toEqual({
    text: "Können wir die Design-Besprechung morgen auf drei Uhr verschieben?",
    lang: "de",
  });
  expect(demoSample("tap", ["de", "fr"], "zh-Hans")).toEqual({
    text: "J'aimerais un peu plus de temps pour finir les maquettes.",
    lang: "fr",
  });
});

test.each<[string, string[]]>([
  ["only English", ["en"]],
  ["a language without a sample", ["nl"]],
  ["no language", []],
])("%s lands the English texts whole", (_name, languages) => {
  expect(demoSample("hold", languages, "zh-Hans")).toEqual(english.hold);
  expect(demoSample("tap", languages, "zh-Hans")).toEqual(english.tap);
});

test("Cantonese with the Hong Kong script takes the Hong Kong sample", () => {
  expect(demoSample("hold", ["yue"], "zh-HK")).toEqual({ text: "我哋聽日嘅設計評審可唔可以改到三點？", lang: "zh-HK" });
  expect(demoSample("tap", ["yue"], "zh-HK")).toEqual({ text: "我想多啲時間做完個原型。", lang: "zh-HK" });
  expect(demoSample("hold", ["zh"], "zh-Hant").text).toBe("我們明天的設計評審能改到三點嗎？");
});

test("sentences end after their marks and the space that follows", () => {
  expect(splitSentences("Wait?! Yes. 好。再来！ok")).toEqual(["Wait?!", "Yes.", "好。", "再来！", "ok"]);
});
