// Every locale holds English's keys, and each text keeps its placeholders, tags and the product
// name, so a screen never shows a raw key, a dead placeholder or a lost element.
import { describe, expect, test } from "vitest";
import { resources } from "./resources";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else for (const [inner, text] of flatten(value, path)) out.set(inner, text);
  }
  return out;
}

const marks = (text: string) => ({
  placeholders: [...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]).sort(),
  tags: [...text.matchAll(/<\/?([A-Za-z0-9]+)\s*\/?>/g)].map((m) => m[0]).sort(),
  productName: text.includes("Noru"),
});

const english = flatten(resources.en.translation as Tree);
const others = Object.entries(resources).filter(([code]) => code !== "en");

test("there are 26 locales", () => {
  expect(Object.keys(resources)).toHaveLength(26);
});

describe.each(others)("%s", (_code, resource) => {
  const texts = flatten(resource.translation as Tree);

  test("holds exactly the English keys", () => {
    expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
  });

  test("keeps every text's placeholders, tags and product name", () => {
    const differing = [...english]
      .filter(([key, text]) => {
        const own = texts.get(key);
        return own !== undefined && JSON.stringify(marks(own)) !== JSON.stringify(marks(text));
      })
      .map(([key]) => key);
    expect(differing).toEqual([]);
  });

  test("has no empty text", () => {
    expect([...texts].filter(([, text]) => text.trim() === "").map(([key]) => key)).toEqual([]);
  });
});
