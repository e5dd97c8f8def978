import { describe, expect, test } from "vitest";
import { addCustomWord, cleanCustomWord } from "./customWords";

describe("cleanCustomWord", () => {
  test.each([
    ["  New   York  ", "New York"],
    ["tab\tand\nnewline", "tab and newline"],
    [`<b>"Noru's"</b>`, "bNorus/b"],
    ["Zürich–Nord", "Zürich–Nord"],
    [`<>"'`, ""],
  ])("%j becomes %j", (typed, cleaned) => expect(cleanCustomWord(typed)).toBe(cleaned));
});

describe("addCustomWord", () => {
  const fifty = "a".repeat(50);
  test.each([
    ["a word appended at the end", ["one"], "  two   words ", { kind: "added", words: ["one", "two words"] }],
    ["50 characters after cleaning", [], ` ${fifty}" `, { kind: "added", words: [fifty] }],
    ["51 characters after cleaning", [], `${fifty}b`, { kind: "invalid" }],
    ["nothing left after cleaning", [], ` "' `, { kind: "invalid" }],
    ["a word already listed once cleaned", ["New York"], "New  York", { kind: "duplicate", word: "New York" }],
    ["a word differing only in case", ["noru"], "Noru", { kind: "added", words: ["noru", "Noru"] }],
  ])("%s", (_name, words, typed, outcome) => expect(addCustomWord(words, typed)).toEqual(outcome));
});
