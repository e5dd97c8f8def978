// The subset font is made by tools/make_cjk_font.sh; a native name with a character it lacks
// would show that character in whatever system font happens to be there.
import { expect, test } from "vitest";
import covered from "../assets/fonts/cjk-subset.chars.txt?raw";
import font from "../assets/fonts/cjk-subset.woff2?inline";
import { hasCjkCharacters, languageMetadata } from "./languages";

test("the subset font covers every CJK character of the native names", () => {
  const needed = Object.values(languageMetadata)
    .flatMap((meta) => [...meta.nativeName])
    .filter(hasCjkCharacters);
  expect(needed.length).toBeGreaterThan(0);
  expect(needed.filter((c) => !covered.includes(c))).toEqual([]);
});

test("the subset font is a WOFF2 file", () => {
  const bytes = atob(font.slice(font.indexOf(",") + 1));
  expect(bytes.slice(0, 4)).toBe("wOF2");
});
