import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../../ui/classNames";
import type { DemoPicture } from "./cycle";
import { DemoPill } from "./DemoPill";
import { DemoTaskbar } from "./DemoTaskbar";
import { fieldBoxes, pointerPosition, screenSize, type Box } from "./geometry";
import { KeyCaps } from "./KeyCaps";
import type { TrayState } from "./TrayGlyph";

export type DemoLaptopProps = {
  picture: DemoPicture;
  still: boolean;
  binding: string;
  dimmed: boolean;
};

const boxStyle = ({ left, top, width, height }: Box): CSSProperties => ({
  left,
  top,
  width,
  minHeight: height,
});

const trayFor: Record<DemoPicture["pill"], TrayState> = { hidden: "idle", rec: "recording", work: "transcribing" };

// The laptop in which a pointer clicks into an app, the shortcut goes down and the words land.
export function DemoLaptop({ picture, still, binding, dimmed }: DemoLaptopProps) {
  const { t } = useTranslation();
  const { mode } = picture;
  const pointer = pointerPosition(picture.pointer, mode);
  const field = fieldBoxes[mode];
  const text = picture.text && (
    <span
      key={picture.lands}
      className={classNames("demo-field__text", picture.landed && !still && "demo-field__text--landed")}
      lang={picture.text.lang}
    >
      {picture.text.text}
    </span>
  );
  const caret = picture.focused && <span className="demo-field__caret" />;

  return (
    <div
      className={classNames("demo-laptop", still && "demo-laptop--still")}
      data-sflow-box="laptop"
      role="img"
      aria-label={t("onboarding.demo.screenLabel")}
    >
      <div
        className={classNames("demo-screen", dimmed && "demo-screen--dimmed")}
        data-sflow-box="demo"
        data-mode={mode}
        data-keys={picture.keysDown ? "down" : "up"}
        data-pointer={picture.pointer}
        data-focused={picture.focused}
      >
        {mode === "hold" ? (
          <div className="demo-app demo-app--messages">
            <div className="demo-app__title">{t("onboarding.demo.apps.messages")}</div>
            <div className="demo-chat">{t("onboarding.demo.chat")}</div>
          </div>
        ) : (
          <div className="demo-app demo-app--notes">
            <div className="demo-app__title">{t("onboarding.demo.apps.notes")}</div>
            <div className="demo-note-title">{t("onboarding.demo.noteTitle")}</div>
          </div>
        )}
        {/* The chat's input grows upwards from its bottom edge; the note's area downwards. */}
        <div
          className={classNames("demo-field", `demo-field--${mode}`, picture.focused && "demo-field--focused")}
          style={
            mode === "hold"
              ? { ...boxStyle(field), top: undefined, bottom: screenSize.height - field.top - field.height }
              : boxStyle(field)
          }
        >
          {text}
          {caret}
        </div>
        <DemoPill state={picture.pill} still={still} />
        <KeyCaps
          binding={binding}
          size="screen"
          look={picture.keysDown ? "pressed" : "rest"}
          className="demo-screen__keys"
        />
        {picture.clicks > 0 && !still && (
          <span key={picture.clicks} className="demo-ripple" style={{ left: pointer.x, top: pointer.y }} />
        )}
        <svg
          className={classNames("demo-pointer", picture.pointer === "gone" && "demo-pointer--gone")}
          style={{ transform: `translate(${pointer.x}px, ${pointer.y}px)` }}
          viewBox="0 0 12 18"
          width="12"
          height="18"
        >
          <path d="M1 1v14l3.6-3.4 2.6 5.6 2.3-1-2.5-5.5H12z" />
        </svg>
        <DemoTaskbar tray={trayFor[picture.pill]} />
      </div>
      <div className="demo-laptop__base" />
    </div>
  );
}
