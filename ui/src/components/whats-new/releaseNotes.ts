// The release notes compiled into the page, the versions they are named by, and which one a
// user is shown after an update. No React here.
import { addresses } from "../../config/addresses";

export type ReleaseNote = { version: string; markdown: string };
export type Version = [major: number, minor: number, patch: number];

const bundled: Record<string, string> = import.meta.glob("../../../content/release-notes/*.md", {
  query: "?raw",
  import: "default",
  eager: true,
});

const fileName = /^(\d+\.\d+\.\d+)(?:\.(linux|macos|windows))?\.md$/;

// The notes name the project's addresses by these marks, so that a build with its own
// addresses shows them there too.
const addressMarks: Record<string, string> = {
  "{{address.email}}": addresses.email,
  "{{address.issues}}": addresses.issues,
};

const withAddresses = (text: string) =>
  text.replace(/\{\{address\.[a-z]+\}\}/g, (mark) => addressMarks[mark] ?? mark);

// Trims, drops one leading "v", and reads the three numbers at the start; the rest is ignored.
export function parseVersion(text: string): Version | null {
  const match = /^(\d+)\.(\d+)\.(\d+)/.exec(text.trim().replace(/^[vV]/, ""));
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

// Versions that do not both parse count as equal.
export function compareVersions(a: string, b: string): number {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return 0;
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] - right[i];
  }
  return 0;
}

// One note per version for this platform: the shared text, then the platform's own, each only
// when not blank. Files named otherwise (a read-me) are ignored.
export function notesFor(files: Record<string, string>, platform: string): ReleaseNote[] {
  const parts = new Map<string, { shared?: string; own?: string }>();
  for (const [path, text] of Object.entries(files)) {
    const match = fileName.exec(path.slice(path.lastIndexOf("/") + 1));
    if (!match) continue;
    const [, version, scope] = match;
    if (scope !== undefined && scope !== platform) continue;
    const entry = parts.get(version) ?? {};
    if (scope === undefined) entry.shared = text;
    else entry.own = text;
    parts.set(version, entry);
  }
  const notes: ReleaseNote[] = [];
  for (const [version, { shared, own }] of parts) {
    const texts = [shared, own]
      .filter((text): text is string => text !== undefined && text.trim() !== "")
      .map((text) => text.trimEnd());
    if (texts.length > 0) notes.push({ version, markdown: withAddresses(texts.join("\n\n")) });
  }
  return notes;
}

export const bundledNotes = (platform: string): ReleaseNote[] => notesFor(bundled, platform);

export const newestFirst = (notes: ReleaseNote[]): ReleaseNote[] =>
  [...notes].sort((a, b) => compareVersions(b.version, a.version));

// The newest note up to the running version that is newer than the one last seen; an
// unreadable last-seen version lets every note up to the running one qualify.
export function chooseNote(
  notes: ReleaseNote[],
  running: string,
  lastSeen: string,
): ReleaseNote | null {
  if (!parseVersion(running)) return null;
  const seen = parseVersion(lastSeen) !== null;
  const candidates = notes.filter(
    (note) =>
      compareVersions(note.version, running) <= 0 &&
      (!seen || compareVersions(note.version, lastSeen) > 0),
  );
  return newestFirst(candidates)[0] ?? null;
}
