// The main window's modal dialog: a backdrop, a titled panel with its own scrolling body, the
// focus kept inside while it is open, and one close request for every way of closing.
import { useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { focusableIn } from "./focusable";
import "./dialog.css";

export type DialogProps = {
  title: ReactNode;
  description?: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
  closeLabel: string;
  onClose: () => void;
  dismissible?: boolean;
  closeOnBackdrop?: boolean;
  showCloseButton?: boolean;
  initialFocus?: RefObject<HTMLElement | null>;
  fade?: boolean;
};

export function Dialog({
  title,
  description,
  children,
  footer,
  closeLabel,
  onClose,
  dismissible = true,
  closeOnBackdrop = true,
  showCloseButton = true,
  initialFocus,
  fade = true,
}: DialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const dismissibleRef = useRef(dismissible);
  dismissibleRef.current = dismissible;

  // In the commit that shows the dialog, so that an Escape pressed the moment it is drawn
  // already closes it.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const frame = requestAnimationFrame(() => (initialFocus?.current ?? panel.current)?.focus());
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape" && dismissibleRef.current) {
        event.preventDefault();
        onCloseRef.current();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("keydown", onKey);
      document.body.style.overflow = overflow;
      before?.focus();
    };
    // The focus target is read once, when the dialog opens.
  }, []);

  const trapTab = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || !panel.current) return;
    const items = focusableIn(panel.current);
    event.preventDefault();
    if (items.length === 0) {
      panel.current.focus();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const first = items[0];
    const last = items[items.length - 1];
    if (at === -1) (event.shiftKey ? last : first).focus();
    else if (event.shiftKey) (at === 0 ? last : items[at - 1]).focus();
    else (at === items.length - 1 ? first : items[at + 1]).focus();
  };

  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && dismissible && closeOnBackdrop) onClose();
      }}
    >
      <div
        ref={panel}
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        onKeyDown={trapTab}
      >
        <div className="dialog__header">
          <div className="dialog__heading">
            <h2 id={titleId} className="dialog__title">
              {title}
            </h2>
            {description && (
              <p id={descriptionId} className="dialog__description">
                {description}
              </p>
            )}
          </div>
          {showCloseButton && (
            <button type="button" className="dialog__close" aria-label={closeLabel} onClick={onClose}>
              <X size={18} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className={`dialog__body${fade ? " dialog__body--fade" : ""}`}>{children}</div>
        {footer && <div className="dialog__footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
