// The overlay window's whole content: the stage and the one card the state calls for.
import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../components/ui/classNames";
import { getNoticeText } from "../i18n";
import { getLanguageDirection } from "../i18n/languages";
import { CardRow } from "./CardRow";
import { chooseDrawing, noticeWidthOf } from "./overlayState";
import { dismissNotice, setNoticeWidth, startOverlay, useOverlayView } from "./overlayStore";
import { StreamingCard } from "./StreamingCard";

const suppress = (event: Event) => event.preventDefault();

export function Overlay() {
  const { t, i18n } = useTranslation();
  const view = useOverlayView();
  const measure = useRef<HTMLSpanElement>(null);
  const { notice, visible, noticeWidth } = view;
  const texts = notice ? getNoticeText(notice.code) : undefined;
  const noticeTitle = notice ? (texts ? t(texts.titleKey) : notice.code) : null;

  useEffect(() => startOverlay(), []);

  useEffect(() => {
    document.addEventListener("contextmenu", suppress);
    return () => document.removeEventListener("contextmenu", suppress);
  }, []);

  useLayoutEffect(() => {
    if (measure.current) setNoticeWidth(noticeWidthOf(measure.current.getBoundingClientRect().width));
  }, [noticeTitle, visible]);

  const drawing = chooseDrawing({ ...view, explanation: texts?.explanation?.(t) });

  return (
    <div
      className={classNames(
        "overlay-stage",
        `overlay-stage--${view.position}`,
        visible && "overlay-stage--visible",
      )}
      dir={getLanguageDirection(i18n.language)}
    >
      {noticeTitle !== null && (
        <span ref={measure} className="overlay-notice-measure" aria-hidden="true">
          {noticeTitle}
        </span>
      )}
      {drawing.kind === "streaming" && (
        <StreamingCard
          key={view.streamShows}
          drawing={drawing}
          noticeTitle={noticeTitle}
          noticeWidth={noticeWidth}
        />
      )}
      {drawing.kind === "compact" && (
        <div
          className={classNames(
            "overlay-card",
            "overlay-card--compact",
            drawing.busy && "overlay-card--busy",
            drawing.notice && `overlay-card--${drawing.notice.level}`,
          )}
          style={drawing.notice && noticeWidth !== null ? { width: noticeWidth } : undefined}
          onClick={drawing.notice ? dismissNotice : undefined}
        >
          <CardRow row={drawing.row} noticeTitle={noticeTitle} />
        </div>
      )}
    </div>
  );
}
