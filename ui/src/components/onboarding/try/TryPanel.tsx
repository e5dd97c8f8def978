// The finish panel above the tray corner: what the onboarding set up, each part one click from
// being changed.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useOnboardingStore } from "../../../stores/onboarding";
import type { KeyRecorder } from "../../shortcuts";
import { ToggleSwitch, Tooltip } from "../../ui";
import { KeyCaps, PartialKeyCaps } from "../demo/KeyCaps";
import { keyCapLabels, spokenChord } from "../demo/keyCaps";
import { TrayGlyph } from "../demo/TrayGlyph";
import type { EditableStep } from "../screens";

// A press on the shortcut row that ended a capture must not start the next one with its click.
export const captureRestartGuardMs = 800;

export type TryPanelProps = {
  languages: string;
  ready: boolean;
  downloadLine: ReactNode;
  binding: string;
  keysDown: boolean;
  recorder: KeyRecorder;
  pointer: number;
  onEdit: (step: EditableStep) => void;
};

const keepFocus = (event: { preventDefault: () => void }) => event.preventDefault();

export function TryPanel({ languages, ready, downloadLine, binding, keysDown, recorder, pointer, onEdit }: TryPanelProps) {
  const { t } = useTranslation();
  const atLogin = useOnboardingStore((s) => s.atLogin);
  const setRecord = useOnboardingStore((s) => s.set);
  const { capturing, cancel } = recorder;
  const rowRef = useRef<HTMLButtonElement>(null);
  const keyBoxRef = useRef<HTMLSpanElement>(null);
  const guardUntil = useRef(0);

  useEffect(() => {
    if (!capturing) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (target && keyBoxRef.current?.contains(target)) return;
      if (target && rowRef.current?.contains(target)) guardUntil.current = Date.now() + captureRestartGuardMs;
      cancel();
    };
    document.addEventListener("pointerdown", onPointerDown, { capture: true });
    return () => document.removeEventListener("pointerdown", onPointerDown, { capture: true });
  }, [capturing, cancel]);

  const keys = spokenChord(keyCapLabels(binding));
  const toggleAtLogin = () => setRecord({ atLogin: !atLogin });
  return (
    <div
      className="try-panel"
      data-try-panel=""
      style={{ "--try-pointer": `${pointer}px` } as CSSProperties}
      onMouseDown={keepFocus}
    >
      <div className="try-panel__head">
        <TrayGlyph state="idle" />
        <span className="try-panel__name">{t("onboarding.done.panel.name")}</span>
        {ready && (
          <span className="try-panel__ready">
            <span className="try-panel__dot" aria-hidden="true" />
            {t("onboarding.done.panel.ready")}
          </span>
        )}
      </div>
      {!ready && <div className="try-panel__download">{downloadLine}</div>}
      <button
        type="button"
        className="try-panel__row"
        aria-label={t("onboarding.done.panel.changeLanguages", { languages })}
        onClick={() => onEdit("welcome")}
      >
        <span className="try-panel__label">{t("onboarding.done.panel.languages")}</span>
        <span className="try-panel__value">{languages}</span>
      </button>
      <Tooltip text={languages}>
        <button
          type="button"
          className="try-panel__row"
          aria-label={t("onboarding.done.panel.changeModel", { model: languages })}
          onClick={() => onEdit("model")}
        >
          <span className="try-panel__label">{t("onboarding.done.panel.model")}</span>
          <span className="try-panel__value">{languages}</span>
        </button>
      </Tooltip>
      <button
        ref={rowRef}
        type="button"
        className="try-panel__row"
        data-capturing={capturing || undefined}
        aria-label={capturing ? t("onboarding.demo.pressKeys") : t("onboarding.try.changeKeys", { keys })}
        onClick={() => {
          if (capturing || Date.now() < guardUntil.current) return;
          void recorder.start();
        }}
      >
        <span className="try-panel__label">{t("onboarding.done.panel.shortcut")}</span>
        <span ref={keyBoxRef} className="try-panel__keys">
          {capturing ? (
            <PartialKeyCaps partial={recorder.partial} size="sm" label={t("settings.general.shortcut.pressKeys")} />
          ) : (
            <KeyCaps binding={binding} size="sm" look={keysDown ? "pressed" : "rest"} />
          )}
        </span>
      </button>
      <hr className="try-panel__rule" />
      <div className="try-panel__switch">
        <span className="try-panel__label" onClick={toggleAtLogin}>
          {t("onboarding.done.atLogin")}
        </span>
        <ToggleSwitch checked={atLogin} onChange={toggleAtLogin} accessibleName={t("onboarding.done.atLogin")} />
      </div>
    </div>
  );
}
