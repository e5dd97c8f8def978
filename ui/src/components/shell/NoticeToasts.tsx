// The floating notice list: toasts that hide by themselves, or the whole panel when opened.
import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { useNoticesStore } from "../../stores/notices";
import { NoticeGlyph } from "./NoticeGlyph";
import { noticeItems, type NoticeItem } from "./noticeItems";

const autoHideMs = 8_000;

const insideNotices = (target: EventTarget | null) =>
  target instanceof Element && target.closest("[data-notices]") !== null;

export function NoticeToasts() {
  const { t } = useTranslation();
  const view = useNoticesStore(
    useShallow((s) => ({
      notices: s.notices,
      local: s.local,
      toasts: s.toasts,
      panelOpen: s.panelOpen,
      footerShown: s.footerShown,
    })),
  );
  const { hide, dismiss, clearLocal } = useNoticesStore(
    useShallow((s) => ({ hide: s.hide, dismiss: s.dismiss, clearLocal: s.clearLocal })),
  );
  const [isHovered, setHovered] = useState(false);
  const items = useMemo(() => noticeItems(view, t), [view, t]);
  const toastKey = view.toasts.join("\n");
  const hasItems = items.length > 0;

  useEffect(() => {
    if (view.panelOpen || isHovered || !hasItems) return;
    const timer = setTimeout(hide, autoHideMs);
    return () => clearTimeout(timer);
  }, [toastKey, view.panelOpen, isHovered, hasItems, hide]);

  useEffect(() => {
    if (!view.panelOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hide();
    };
    const onPress = (event: MouseEvent) => {
      if (!insideNotices(event.target)) hide();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, [view.panelOpen, hide]);

  // The pointer may still be over the list when it goes away.
  useEffect(() => {
    if (!hasItems) setHovered(false);
  }, [hasItems]);

  const close = (item: NoticeItem) => {
    if (item.local) clearLocal(item.local.id);
    else if (item.notice) void dismiss(item.notice);
  };
  const toasts = items.filter((item) => item.isToast);

  return (
    <>
      <div className="visually-hidden" role="status" aria-atomic="true">
        {toasts.map((item) => (
          <div key={item.key}>
            <p>{item.title}</p>
            {item.explanation && <p>{item.explanation}</p>}
            {item.detail && <p>{item.detail}</p>}
          </div>
        ))}
      </div>
      {hasItems && (
        <div
          className={`notice-list rise notice-list--${view.footerShown ? "above-footer" : "top"}`}
          data-notices=""
          onMouseEnter={() => setHovered(true)}
          onMouseLeave={() => setHovered(false)}
        >
          {items.map((item) => (
            <div className="notice-item" key={item.key} data-notice-item={item.key}>
              <NoticeGlyph
                className={`notice-item__glyph is-${item.level}`}
              />
              <div className="notice-item__body">
                <div className="notice-item__title">{item.title}</div>
                {item.explanation && (
                  <div className="notice-item__explanation">{item.explanation}</div>
                )}
                {item.detail && <div className="notice-item__detail">{item.detail}</div>}
                {item.local?.action && (
                  <button
                    type="button"
                    className="notice-item__action"
                    onClick={item.local.action.run}
                  >
                    {item.local.action.label}
                  </button>
                )}
              </div>
              <button
                type="button"
                className="notice-item__close"
                aria-label={t("common.close")}
                title={t("common.close")}
                onClick={() => close(item)}
              >
                <X size={14} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
