// The footer's count of notices; it opens and closes the notice panel.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { useNoticesStore } from "../../stores/notices";
import { NoticeGlyph } from "./NoticeGlyph";
import { noticeSummary } from "./noticeItems";

export function NoticeSummary() {
  const { t } = useTranslation();
  const view = useNoticesStore(
    useShallow((s) => ({
      notices: s.notices,
      local: s.local,
      toasts: s.toasts,
      panelOpen: s.panelOpen,
    })),
  );
  const { openPanel, hide, setFooterShown } = useNoticesStore(
    useShallow((s) => ({ openPanel: s.openPanel, hide: s.hide, setFooterShown: s.setFooterShown })),
  );

  // The toasts sit above the footer while it is there, even when the summary draws nothing.
  useEffect(() => {
    setFooterShown(true);
    return () => setFooterShown(false);
  }, [setFooterShown]);

  const summary = noticeSummary(view, t);
  if (!summary) return null;
  return (
    <button
      type="button"
      className="notice-summary"
      data-notices=""
      aria-expanded={view.panelOpen}
      onClick={() => (view.panelOpen ? hide() : openPanel())}
    >
      <NoticeGlyph className={summary.hasError ? "is-error" : "is-warning"} />
      <span>{summary.text}</span>
    </button>
  );
}
