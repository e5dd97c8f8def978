// A release note's Markdown, drawn with a fixed set of elements: raw HTML, unknown elements,
// foreign images and links of other schemes never reach the page.
import type { ComponentProps, JSX, MouseEvent } from "react";
import Markdown, { type Components, type ExtraProps } from "react-markdown";
import { opener } from "../../ipc";
import { isAllowedImage, isAllowedLink } from "./noteLinks";

const allowedElements = [
  "a",
  "blockquote",
  "br",
  "code",
  "em",
  "h1",
  "h2",
  "h3",
  "hr",
  "img",
  "li",
  "ol",
  "p",
  "pre",
  "strong",
  "ul",
];

type Props<Tag extends keyof JSX.IntrinsicElements> = ComponentProps<Tag> & ExtraProps;

function NoteLink({ href, children }: Props<"a">) {
  if (!isAllowedLink(href)) return <>{children}</>;
  const open = (event: MouseEvent) => {
    event.preventDefault();
    opener.openUrl(href).catch((error) => console.error("Failed to open release note link:", error));
  };
  return (
    <a className="note__link" href={href} onClick={open}>
      {children}
    </a>
  );
}

function NoteImage({ src, alt }: Props<"img">) {
  if (typeof src !== "string" || !isAllowedImage(src)) return null;
  return <img className="note__image" src={src} alt={alt ?? ""} loading="lazy" decoding="async" />;
}

function NoteCode({ className, children }: Props<"code">) {
  const isBlock = className?.split(" ").some((name) => name.startsWith("language-")) ?? false;
  return <code className={isBlock ? `note__code-block ${className}` : "note__code"}>{children}</code>;
}

const heading =
  (level: 1 | 2 | 3) =>
  ({ children }: Props<"h3">) => <h3 className={`note__heading note__heading--${level}`}>{children}</h3>;

const components: Components = {
  a: NoteLink,
  img: NoteImage,
  code: NoteCode,
  h1: heading(1),
  h2: heading(2),
  h3: heading(3),
};

export function NoteMarkdown({ markdown }: { markdown: string }) {
  return (
    <div className="note">
      <Markdown allowedElements={allowedElements} skipHtml components={components}>
        {markdown}
      </Markdown>
    </div>
  );
}
