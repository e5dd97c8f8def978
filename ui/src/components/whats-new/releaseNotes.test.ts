import { describe, expect, it } from "vitest";
import { bundledNotes, chooseNote, compareVersions, notesFor, parseVersion } from "./releaseNotes";

it.each([
  ["4.1.1", [4, 1, 1]],
  ["  v0.10.0 ", [0, 10, 0]],
  ["V1.2.3-beta.4", [1, 2, 3]],
  ["1.2", null],
  ["vv1.2.3", null],
  ["", null],
])("reads %j as %j", (text, want) => {
  expect(parseVersion(text)).toEqual(want);
});

it.each([
  ["0.10.0", "0.9.7", 1],
  ["0.9.7", "0.9.10", -1],
  ["1.0.0", "v1.0.0-rc", 0],
  ["garbage", "0.9.0", 0],
])("compares %s with %s", (a, b, sign) => {
  expect(Math.sign(compareVersions(a, b))).toBe(sign);
});

describe("the note after an update", () => {
  const notes = bundledNotes("windows");

  it("bundles the three notes", () => {
    expect(notes.map((note) => note.version).sort()).toEqual(["0.10.0", "0.9.0", "0.9.7"]);
  });

  it("points only at images that are among the public files", () => {
    const images = notes.flatMap((note) =>
      [...note.markdown.matchAll(/!\[[^\]]*\]\(([^)]+)\)/g)].map((m) => m[1]),
    );
    const publicFiles = Object.keys(import.meta.glob("../../../public/release-notes/**/*.png"));
    expect(images.map((image) => `../../../public${image}`).sort()).toEqual(publicFiles.sort());
  });

  it.each([
    ["4.1.1", "0.9.5", "0.10.0"],
    ["4.1.1", "", "0.10.0"],
    ["4.1.1", "not a version", "0.10.0"],
    ["4.1.1", "0.10.0", null],
    ["4.1.1", "5.0.0", null],
    ["0.9.8", "", "0.9.7"],
    ["0.9.7-beta.2", "0.9.0", "0.9.7"],
    ["0.9.7", "0.9.0", "0.9.7"],
    ["0.8.0", "", null],
    ["unknown", "", null],
  ])("running %s, last seen %j: %s", (running, lastSeen, want) => {
    expect(chooseNote(notes, running, lastSeen)?.version ?? null).toBe(want);
  });
});

describe("notes of a platform", () => {
  const files = {
    "/notes/1.0.0.md": "Shared.\n",
    "/notes/1.0.0.windows.md": "Windows only.",
    "/notes/1.1.0.linux.md": "Linux only.",
    "/notes/1.2.0.md": "  \n",
    "/notes/1.2.0.windows.md": "",
    "/notes/README.md": "Not a note.",
    "/notes/1.3.md": "Not a note either.",
    "/notes/1.3.0.android.md": "Nor this.",
  };

  it.each([
    ["windows", [{ version: "1.0.0", markdown: "Shared.\n\nWindows only." }]],
    [
      "linux",
      [
        { version: "1.0.0", markdown: "Shared." },
        { version: "1.1.0", markdown: "Linux only." },
      ],
    ],
  ])("%s", (platform, want) => {
    expect(notesFor(files, platform)).toEqual(want);
  });

  it("fills in the project's addresses", () => {
    const files = { "/n/1.0.0.md": "[issues]({{address.issues}}) {{address.other}}" };
    const [note] = notesFor(files, "linux");
    expect(note.markdown).toBe("[issues](https://noru.invalid/issues) {{address.other}}");
  });
});
