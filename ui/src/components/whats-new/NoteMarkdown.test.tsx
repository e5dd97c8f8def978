import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { shell } from "../../testing/bridge";
import { NoteMarkdown } from "./NoteMarkdown";

const draw = (markdown: string) => render(<NoteMarkdown markdown={markdown} />).container;

describe("images", () => {
  it.each([
    ["/release-notes/0.10.0/model-picker.png", true],
    ["/release-notes/../secrets.png", false],
    ["/release-notes/0.10.0/%2e%2e/%2e%2e/x.png", false],
    ["/release-notes/0.10.0\\..\\x.png", false],
    ["/release-notes/a\\b.png", false],
    ["/elsewhere/x.png", false],
    ["https://tracker.example/pixel.png", false],
    ["//tracker.example/release-notes/x.png", false],
  ])("%s drawn: %s", (src, drawn) => {
    const container = draw(`Before\n\n![Shown picture](${src})\n\nAfter`);
    const image = container.querySelector("img");
    expect(image !== null).toBe(drawn);
    if (image) {
      expect(image.getAttribute("alt")).toBe("Shown picture");
      expect(image.getAttribute("loading")).toBe("lazy");
    }
    expect(container.textContent).toContain("Before");
    expect(container.textContent).toContain("After");
  });
});

describe("links", () => {
  it.each([
    ["https://noru.invalid/issues", true],
    ["http://noru.invalid/", true],
    ["mailto:hello@noru.invalid", true],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["data:text/html,hi", false],
    ["file:///etc/passwd", false],
    ["/release-notes/0.9.0/overlay.png", false],
  ])("%s a link: %s", (href, isLink) => {
    const container = draw(`Go [over there](${href}) now.`);
    expect(container.querySelector("a") !== null).toBe(isLink);
    expect(container.textContent).toBe("Go over there now.");
  });

  it("opens through the shell, never in the window", async () => {
    const container = draw("[Report it](https://noru.invalid/issues)");
    const link = container.querySelector("a")!;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(link, click);
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(shell.openedUrls).toEqual(["https://noru.invalid/issues"]));
  });

  it("logs a link the shell cannot open", async () => {
    const { opener } = await import("../../testing/bridge");
    vi.spyOn(opener, "openUrl").mockRejectedValue("refused");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(draw("[Report it](https://noru.invalid/issues)").querySelector("a")!);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to open release note link:", "refused"),
    );
  });
});

it("drops raw HTML and the elements outside the set, and draws the rest", () => {
  const container = draw(
    [
      "# Title",
      "<script>alert(1)</script>",
      '<img src="/release-notes/0.9.0/overlay.png" onerror="alert(1)">',
      "Kept <b>bold</b> text",
      "#### Deep heading",
      "| a | b |\n|---|---|\n| 1 | 2 |",
      "- [ ] task",
      "> quoted",
      "`inline` and\n\n```sh\nblock\n```",
    ].join("\n\n"),
  );
  expect(container.querySelector("script, b, h1, h4, table, input, img")).toBeNull();
  expect(container.textContent).not.toContain("alert");
  expect(container.textContent).not.toContain("Deep heading");
  expect(screen.getByRole("heading", { level: 3, name: "Title" })).not.toBeNull();
  expect(container.textContent).toContain("Kept bold text");
  expect(container.querySelector("blockquote")?.textContent).toContain("quoted");
  expect(container.querySelector("code.note__code")?.textContent).toBe("inline");
  expect(container.querySelector("pre code.note__code-block")?.textContent).toBe("block\n");
});
