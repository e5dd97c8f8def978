// Which image sources and link addresses a release note may use.

const linkSchemes = new Set(["http:", "https:", "mailto:"]);

// The Markdown reader percent-encodes a backslash and leaves "%2e" alone, and both end up as a
// path step in the browser, so the decoded text is checked as well as the written one.
export function isAllowedImage(src: string | undefined): src is string {
  if (!src) return false;
  let decoded: string;
  try {
    decoded = decodeURIComponent(src);
  } catch {
    return false;
  }
  return [src, decoded].every(
    (text) => text.startsWith("/release-notes/") && !text.includes("\\") && !text.includes(".."),
  );
}

export function isAllowedLink(href: string | undefined): href is string {
  if (!href) return false;
  try {
    return linkSchemes.has(new URL(href).protocol);
  } catch {
    return false;
  }
}
