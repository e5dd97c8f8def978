import {
  cloneElement,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { classNames } from "./classNames";
import { placeTooltip, type PlacedTooltip, type TooltipSide } from "./tooltipPlacement";
import "./controls.css";

export const TOOLTIP_OPEN_DELAY_MS = 380;
export const TOOLTIP_WARM_WINDOW_MS = 600;

// When the last tooltip of the page closed: moving from one anchor to the next
// should not make the user wait again.
let lastClosedAt = Number.NEGATIVE_INFINITY;

export interface TooltipProps {
  title?: ReactNode;
  text: ReactNode;
  placement?: TooltipSide;
  openOnPress?: boolean;
  // The anchor; a single element also gets `aria-describedby` while open.
  children: ReactNode;
}

function isFocusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true;
  }
}

export function Tooltip({ title, text, placement = "above", openOnPress = false, children }: TooltipProps) {
  const id = useId();
  const anchorRef = useRef<HTMLSpanElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [open, setOpen] = useState(false);
  const openRef = useRef(false);
  // Set between a press on the anchor and the focus it brings: that focus is
  // the pointer's, even where the browser calls it visible (text fields).
  const pressing = useRef(false);
  const [position, setPosition] = useState<PlacedTooltip | null>(null);

  const cancelTimer = useCallback(() => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  const show = useCallback(() => {
    cancelTimer();
    openRef.current = true;
    setOpen(true);
  }, [cancelTimer]);

  const hide = useCallback(() => {
    cancelTimer();
    if (!openRef.current) return;
    openRef.current = false;
    lastClosedAt = Date.now();
    setOpen(false);
  }, [cancelTimer]);

  useEffect(() => cancelTimer, [cancelTimer]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (event.isComposing || event.keyCode === 229) return;
      hide();
    };
    const onPress = (event: globalThis.PointerEvent) => {
      // A press on the anchor is handled there.
      if (anchorRef.current?.contains(event.target as Node)) return;
      hide();
    };
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("scroll", hide, { capture: true, passive: true });
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("scroll", hide, { capture: true });
    };
  }, [open, hide]);

  useLayoutEffect(() => {
    if (!open) {
      setPosition(null);
      return;
    }
    // The wrapper may be stretched by its parent's layout; the element it
    // wraps is what the tooltip points at.
    const anchor = anchorRef.current?.firstElementChild ?? anchorRef.current;
    const tip = tipRef.current;
    if (!anchor || !tip) return;
    const rect = anchor.getBoundingClientRect();
    setPosition(
      placeTooltip(
        { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
        { width: tip.offsetWidth, height: tip.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
        placement,
      ),
    );
  }, [open, placement]);

  const onPointerEnter = (event: PointerEvent) => {
    if (event.pointerType === "touch" || openRef.current) return;
    if (Date.now() - lastClosedAt < TOOLTIP_WARM_WINDOW_MS) {
      show();
      return;
    }
    cancelTimer();
    timer.current = setTimeout(show, TOOLTIP_OPEN_DELAY_MS);
  };

  const onPointerDown = () => {
    pressing.current = true;
    if (openOnPress) show();
    else hide();
  };

  const onPressEnd = () => {
    pressing.current = false;
  };

  const onFocus = (event: FocusEvent) => {
    const fromPress = pressing.current;
    pressing.current = false;
    if (!fromPress && isFocusVisible(event.target)) show();
  };

  const hasTitle = title != null && title !== "";
  let anchor = children;
  if (isValidElement<{ "aria-describedby"?: string }>(children)) {
    const own = children.props["aria-describedby"];
    const describedBy = [own, open ? id : undefined].filter(Boolean).join(" ");
    anchor = cloneElement(children, { "aria-describedby": describedBy || undefined });
  }

  // Measured in viewport pixels, so the box is placed with physical offsets;
  // until measured it stays invisible rather than flashing at the corner.
  const style: CSSProperties = position
    ? ({ left: position.left, top: position.top, "--tooltip-arrow": `${position.arrowLeft}px` } as CSSProperties)
    : { visibility: "hidden", left: 0, top: 0 };

  return (
    <>
      <span
        ref={anchorRef}
        className="noru-tooltip-anchor"
        onPointerEnter={onPointerEnter}
        onPointerLeave={(event) => {
          onPressEnd();
          // A finger leaves as it lifts, which would undo every press.
          if (event.pointerType !== "touch") hide();
        }}
        onPointerDown={onPointerDown}
        onPointerUp={onPressEnd}
        onPointerCancel={onPressEnd}
        onFocus={onFocus}
        onBlur={hide}
      >
        {anchor}
      </span>
      {open &&
        createPortal(
          <div
            ref={tipRef}
            id={id}
            role="tooltip"
            className="noru-tooltip"
            data-side={position?.side ?? placement}
            style={style}
          >
            {hasTitle && <div className="noru-tooltip__title">{title}</div>}
            <div className={classNames("noru-tooltip__text", hasTitle && "noru-tooltip__text--muted")}>{text}</div>
            <span className="noru-tooltip__arrow" aria-hidden="true" />
          </div>,
          document.body,
        )}
    </>
  );
}
