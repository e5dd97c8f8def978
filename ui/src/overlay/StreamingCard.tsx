// The live transcript card of a streaming dictation, and of a notice shown in its style.
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../components/ui/classNames";
import { CardRow } from "./CardRow";
import { isNearBottom, isOverflowing, type Drawing } from "./overlayState";
import { dismissNotice, setOverflowing, setStickToBottom, useLiveTextLook } from "./overlayStore";

type Props = {
  drawing: Extract<Drawing, { kind: "streaming" }>;
  noticeTitle: string | null;
  noticeWidth: number | null;
};

export function StreamingCard({ drawing, noticeTitle, noticeWidth }: Props) {
  const { t } = useTranslation();
  const { overflowing, stickToBottom } = useLiveTextLook();
  const box = useRef<HTMLDivElement>(null);
  const { notice, text } = drawing;
  const { committed, tentative } = text;

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    setOverflowing(isOverflowing(element.scrollHeight, element.clientHeight));
    if (stickToBottom) element.scrollTop = element.scrollHeight;
  }, [committed, tentative, stickToBottom]);

  const followScroll = () => {
    const element = box.current;
    if (element) setStickToBottom(isNearBottom(element.scrollHeight, element.scrollTop, element.clientHeight));
  };

  return (
    <div
      className={classNames(
        "overlay-card",
        "overlay-card--streaming",
        drawing.open && "overlay-card--open",
        drawing.working && "overlay-card--working",
        drawing.leaving && "overlay-card--leaving",
        notice && `overlay-card--${notice.level}`,
      )}
      style={drawing.fitsNotice && noticeWidth !== null ? { width: noticeWidth } : undefined}
      onClick={notice ? dismissNotice : undefined}
    >
      <div className="overlay-text-area">
        <div
          ref={box}
          className={classNames("overlay-live-text", overflowing && "overlay-live-text--overflowing")}
          onScroll={followScroll}
        >
          <p className="overlay-live-text__content">
            {text.showLoading && t("overlay.loadingModel")}
            {text.detail}
            {committed && `${committed} `}
            {tentative}
            {text.hasCaret && <span className="overlay-caret" aria-hidden="true" />}
          </p>
        </div>
      </div>
      <CardRow row={drawing.row} noticeTitle={noticeTitle} />
    </div>
  );
}
