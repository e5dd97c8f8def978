// A card's base row: the recording row, the working row or the notice row.
import { useTranslation } from "react-i18next";
import { NoticeGlyph } from "../components/shell/NoticeGlyph";
import { classNames } from "../components/ui/classNames";
import { armingBarHeight, barScale, timerText, type Row } from "./overlayState";
import { cancelOperation, useRecordingLook } from "./overlayStore";

export function CardRow({ row, noticeTitle }: { row: Row; noticeTitle: string | null }) {
  const { t } = useTranslation();
  switch (row.kind) {
    case "recording":
      return <RecordingRow hasTimer={row.hasTimer} />;
    case "working":
      return (
        <div className="overlay-row overlay-row--working">
          <span className="overlay-spinner" aria-hidden="true" />
          <span className="overlay-label">{t(row.label)}</span>
          <CancelButton />
        </div>
      );
    case "notice":
      return (
        <div className="overlay-row overlay-row--notice">
          <NoticeGlyph className="overlay-notice-glyph" />
          <span className="overlay-notice-title">{noticeTitle}</span>
        </div>
      );
  }
}

// Until audio flows the dot and the bars show the arming look instead of the levels.
function RecordingRow({ hasTimer }: { hasTimer: boolean }) {
  const { ready, bars, elapsedSeconds } = useRecordingLook();
  return (
    <div className="overlay-row overlay-row--recording">
      <span className={classNames("overlay-dot", ready && "overlay-dot--ready")} aria-hidden="true" />
      <span className={classNames("overlay-wave", !ready && "overlay-wave--arming")} aria-hidden="true">
        {bars.map((level, i) => (
          <span
            key={i}
            className="overlay-bar"
            style={ready ? { transform: `scaleY(${barScale(level)})` } : { height: armingBarHeight }}
          />
        ))}
      </span>
      <span className="overlay-row__end">
        {hasTimer && <span className="overlay-timer">{timerText(elapsedSeconds)}</span>}
        <CancelButton />
      </span>
    </div>
  );
}

// The name is "cancel" in every language.
function CancelButton() {
  return (
    <button type="button" className="overlay-cancel" aria-label="cancel" onClick={cancelOperation}>
      <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
        <path d="M2.5 2.5l5 5M7.5 2.5l-5 5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
    </button>
  );
}
