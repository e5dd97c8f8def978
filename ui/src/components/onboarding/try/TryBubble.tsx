// The mascot's speech bubble: one of the lesson texts, drawn as narrow as its lines allow.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { useSettings } from "../../../stores/settings";
import { Dropdown } from "../../ui";
import type { KeyRecorder } from "../../shortcuts";
import { CapturePrompt } from "../demo/CapturePrompt";
import { KeyCaps, PartialKeyCaps } from "../demo/KeyCaps";
import { keyCapLabels, spokenChord } from "../demo/keyCaps";
import { TrayGlyph } from "../demo/TrayGlyph";
import { narrowestWidth, type BubbleContent } from "./bubble";
import type { LessonPhase, LessonWay, TryResult } from "./lessons";

export type TryBubbleProps = {
  content: BubbleContent;
  binding: string;
  keysDown: boolean;
  phase: LessonPhase;
  dimmed: boolean;
  recorder: KeyRecorder;
  todo: LessonWay | null;
  result: TryResult;
  highFiveEnabled: boolean;
  onHighFive: () => void;
  onMicrophoneChosen: () => void;
};

const keepFocus = (event: { preventDefault: () => void }) => event.preventDefault();
// Space would press the caps button; here it does nothing.
const ignoreSpace = (event: KeyboardEvent) => {
  if (event.key === " ") event.preventDefault();
};

function ShortcutCaps({
  binding,
  keysDown,
  phase,
  recorder,
  tipReset,
}: {
  binding: string;
  keysDown: boolean;
  phase: LessonPhase;
  recorder: KeyRecorder;
  tipReset: string;
}) {
  const { t } = useTranslation();
  const [tip, setTip] = useState(false);
  useEffect(() => setTip(false), [tipReset]);
  const caps = <KeyCaps binding={binding} size="line" look={keysDown ? "pressed" : "rest"} lift={phase === "idle"} />;
  if (phase !== "idle") return <span className="try-caps">{caps}</span>;
  return (
    <span className="try-caps">
      {tip && (
        <span className="try-caps__tip" aria-hidden="true">
          {t("onboarding.demo.change")}
        </span>
      )}
      <button
        type="button"
        className="try-caps__button"
        aria-label={t("onboarding.try.changeKeys", { keys: spokenChord(keyCapLabels(binding)) })}
        onMouseDown={keepFocus}
        onKeyDown={ignoreSpace}
        onKeyUp={ignoreSpace}
        onMouseEnter={() => setTip(true)}
        onMouseLeave={() => setTip(false)}
        onFocus={() => setTip(true)}
        onBlur={() => setTip(false)}
        onClick={() => void recorder.start()}
      >
        {caps}
      </button>
    </span>
  );
}

function MicrophoneChooser({ onChosen }: { onChosen: () => void }) {
  const { t } = useTranslation();
  const { settings, isLoading, audioDevices, updateSetting, refreshAudioDevices } = useSettings();
  const stored = settings?.selected_microphone ?? "Default";
  const empty = audioDevices.length === 0;
  return (
    <Dropdown
      options={audioDevices.map((device) => ({ value: device.name, label: device.name }))}
      selectedValue={stored === "default" ? "Default" : stored}
      onSelect={(value) => {
        void updateSetting("selected_microphone", value);
        onChosen();
      }}
      onOpen={() => void refreshAudioDevices()}
      placeholder={isLoading || empty ? t("settings.sound.loading") : t("settings.sound.microphone.placeholder")}
      disabled={isLoading || empty}
      menuPlacement="above"
      tone="neutral"
    />
  );
}

export function TryBubble(props: TryBubbleProps) {
  const { t, i18n } = useTranslation();
  const { content, binding, keysDown, phase, dimmed, recorder } = props;
  const bubbleRef = useRef<HTMLDivElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  const [resized, setResized] = useState(0);

  useEffect(() => {
    const parent = bubbleRef.current?.parentElement;
    if (!parent || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setResized((count) => count + 1));
    observer.observe(parent);
    return () => observer.disconnect();
  }, []);

  const tipReset = `${content.id}/${phase}/${recorder.capturing}`;
  const measureKey = `${tipReset}/${binding}/${recorder.partial}/${keysDown}/${i18n.language}/${resized}`;
  useLayoutEffect(() => {
    const inner = innerRef.current;
    if (!inner) return;
    // Measured at explicit widths, so that the bubble's current size does not limit its content.
    inner.style.width = "max-content";
    const natural = inner.getBoundingClientRect().width;
    if (natural <= 0) {
      setBox(null);
      return;
    }
    const width = narrowestWidth(natural, (candidate) => {
      inner.style.width = `${candidate}px`;
      return inner.getBoundingClientRect().height;
    });
    inner.style.width = `${width}px`;
    const height = inner.getBoundingClientRect().height;
    setBox((old) => (old && old.width === width && old.height === height ? old : { width, height }));
  }, [measureKey]);

  const keys = (
    <ShortcutCaps binding={binding} keysDown={keysDown} phase={phase} recorder={recorder} tipReset={tipReset} />
  );
  let main: ReactNode;
  if (content.extra === "capture") {
    main = (
      <>
        <CapturePrompt partial={recorder.partial} />{" "}
        <PartialKeyCaps partial={recorder.partial} size="line" />{" "}
        <button type="button" className="try-bubble__link" onMouseDown={keepFocus} onClick={recorder.cancel}>
          {t("onboarding.demo.cancel")}
        </button>
      </>
    );
  } else if (content.keys) {
    main = <Trans i18nKey={content.main} components={{ keys }} />;
  } else {
    main = t(content.main);
  }

  const result = props.result.kind === "done" ? `done-${props.result.way}` : props.result.kind;
  return (
    <div
      ref={bubbleRef}
      className={`try-bubble try-bubble--${content.shape}`}
      role="status"
      aria-live="polite"
      data-try-bubble={content.id}
      data-lesson={props.todo ?? "none"}
      data-result={result}
      data-dimmed={dimmed || undefined}
      style={box ? { width: box.width, height: box.height } : undefined}
    >
      <div ref={innerRef} className="try-bubble__inner">
        <p className="try-bubble__main">{main}</p>
        {content.sub && <p className="try-bubble__sub">{t(content.sub)}</p>}
        {content.extra === "microphones" && <MicrophoneChooser onChosen={props.onMicrophoneChosen} />}
        {content.extra === "highFive" && (
          <button
            type="button"
            className="try-bubble__five"
            disabled={!props.highFiveEnabled}
            onMouseDown={keepFocus}
            onClick={props.onHighFive}
          >
            <TrayGlyph state="idle" />
            {t("onboarding.try.highFive")}
          </button>
        )}
      </div>
    </div>
  );
}
