// A labelled box standing in for a screen that a later change builds. Its label and button
// name the screen for whoever follows the flow; they are not product texts.
import type { ReactNode } from "react";

type PlaceholderProps = {
  name: string;
  title?: string;
  children?: ReactNode;
  inline?: boolean;
};

export function Placeholder({ name, title, children, inline = false }: PlaceholderProps) {
  if (inline) {
    return (
      <span className="placeholder placeholder--inline" data-placeholder={name}>
        {title ?? name}
      </span>
    );
  }
  return (
    <section className="placeholder" data-placeholder={name}>
      <h2 className="placeholder__title">{title ?? name}</h2>
      {children}
    </section>
  );
}

type DoneProps = { name: string; onDone: () => void; doneLabel?: string };

// A placeholder screen with the one button that completes it.
export function PlaceholderScreen({
  name,
  onDone,
  doneLabel = "Done",
  children,
}: DoneProps & {
  children?: ReactNode;
}) {
  return (
    <div className="placeholder-screen">
      <Placeholder name={name}>
        {children}
        <button type="button" className="placeholder__button" onClick={onDone}>
          {doneLabel}
        </button>
      </Placeholder>
    </div>
  );
}
