// The practice screen and the finish panel: two real dictations into a drawn note, a mascot that
// says what to do, then a high five that flies into the tray and the summary of the setup.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
} from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands, events } from "../../../bindings";
import type { CommandResult } from "../../../bindings";
import { formatLanguageList } from "../../../lib/catalog";
import { useOnboardingStore } from "../../../stores/onboarding";
import { useSettings, useSettingsStore } from "../../../stores/settings";
import { useKeyRecorder } from "../../shortcuts";
import { Button } from "../../ui";
import { DemoTaskbar } from "../demo/DemoTaskbar";
import { KeyCaps } from "../demo/KeyCaps";
import { prefersReducedMotion } from "../demo/motion";
import type { TrayState } from "../demo/TrayGlyph";
import "../demo/demo.css";
import { OnboardingFrame, ScreenMain } from "../OnboardingFrame";
import type { TryScreenProps } from "../screens";
import { bubbleContent, type FinaleHow, type TryStage } from "./bubble";
import { TryLessons, nextLesson, type LessonWay } from "./lessons";
import { TryBubble } from "./TryBubble";
import { TryGlove, type GloveMood } from "./TryGlove";
import { TryPanel } from "./TryPanel";
import "./try.css";

export const windupMs = 950;
export const fiveMs = 260;
export const fiveSkippedMs = 220;
export const flyMs = 560;
const panelEndOffset = 12;
const pointerMinimum = 24;

function initialize(what: string, send: () => Promise<CommandResult<null, string>>): void {
  send().catch((error: unknown) => console.error(`Failed to initialize ${what}:`, error));
}

// One decimal under ten seconds, none from ten, in the UI's number format.
export function formatWait(seconds: number, language: string): string {
  const digits = seconds < 10 ? 1 : 0;
  try {
    return new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(seconds);
  } catch {
    return seconds.toFixed(digits);
  }
}

// The mascot's path into the tray icon, from the two boxes as drawn now.
function flightKeyframes(from: DOMRect, to: DOMRect): Keyframe[] {
  const startX = from.left + from.width / 2;
  const startY = from.top + from.height / 2;
  const endX = to.left + to.width / 2;
  const endY = to.top + to.height / 2;
  const peakY = Math.min(startY, endY) - 40;
  const endScale = to.height / from.height;
  return [
    { offset: 0, transform: "translate(0px, 0px) scale(1)", opacity: 1 },
    { offset: 0.32, transform: `translate(${(endX - startX) * 0.4}px, ${peakY - startY}px) scale(0.7)` },
    { offset: 0.7, opacity: 1 },
    { offset: 1, transform: `translate(${endX - startX}px, ${endY - startY}px) scale(${endScale})`, opacity: 0 },
  ];
}

export function TryScreen(props: TryScreenProps) {
  const { t, i18n } = useTranslation();
  const { settings } = useSettings();
  const binding = settings?.bindings?.transcribe?.current_binding ?? "";
  const threshold = settings?.hold_threshold_ms ?? 300;
  const lessons = useOnboardingStore((s) => s.lessons);
  const languages = useOnboardingStore((s) => s.languages);
  const preview = useOnboardingStore((s) => s.preview);
  const recorder = useKeyRecorder("transcribe", { inert: preview, escapeCancels: true });

  const noteRef = useRef<HTMLTextAreaElement>(null);
  const screenRef = useRef<HTMLDivElement>(null);
  const gloveRef = useRef<HTMLButtonElement>(null);
  const trayRef = useRef<HTMLSpanElement>(null);
  const thresholdRef = useRef(threshold);
  thresholdRef.current = threshold;
  const propsRef = useRef(props);
  propsRef.current = props;

  const [machine] = useState(
    () =>
      new TryLessons({
        holdThresholdMs: () => thresholdRef.current,
        lessons: () => useOnboardingStore.getState().lessons,
        pass: (way: LessonWay) => useOnboardingStore.getState().setLessons({ [way]: true }),
        noteFocused: () => noteRef.current !== null && document.activeElement === noteRef.current && document.hasFocus(),
        onSilent: () => void useSettingsStore.getState().refreshAudioDevices(),
      }),
  );
  const lesson = useSyncExternalStore(machine.subscribe, machine.snapshot);
  useEffect(() => () => machine.dispose(), [machine]);

  // Renewed with the threshold, so that no event is read under a stale hold time.
  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => {
      if (live) stops.push(stop);
      else stop();
    };
    const failed = (error: unknown) => console.error("Failed to listen to dictation events:", error);
    events.recordingStateEvent.listen(({ payload }) => machine.recordingState(payload.phase)).then(keep, failed);
    events.transcriptionCompleteEvent.listen(({ payload }) => machine.transcriptionComplete(payload)).then(keep, failed);
    return () => {
      live = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [machine, threshold]);

  useEffect(() => {
    if (useOnboardingStore.getState().preview) return;
    initialize("text input", commands.initializeTextInput);
    initialize("shortcuts", commands.initializeShortcuts);
  }, []);

  useEffect(() => {
    noteRef.current?.focus({ preventScroll: true });
  }, []);

  const [stage, setStage] = useState<TryStage>(props.finished ? "set" : "try");
  const [how, setHow] = useState<FinaleHow | null>(null);
  const [caught, setCaught] = useState(false);
  const [swap, setSwap] = useState(false);
  const [pointer, setPointer] = useState(pointerMinimum);
  const [slap, setSlap] = useState(0);
  const stageRef = useRef(stage);
  stageRef.current = stage;
  const todo = nextLesson(lessons);

  const startFinale = useCallback((started: FinaleHow) => {
    if (stageRef.current !== "try") return;
    setHow(started);
    setSwap(true);
    if (prefersReducedMotion()) {
      setStage("set");
      propsRef.current.onArrive();
    } else {
      setStage(started === "auto" ? "windup" : "five");
    }
  }, []);

  useEffect(() => {
    if (lesson.result.kind !== "finale") return;
    machine.clearResult();
    startFinale("auto");
  }, [lesson.result, machine, startFinale]);

  const firstFives = useRef(lesson.fives);
  useEffect(() => {
    if (lesson.fives !== firstFives.current) setSlap((count) => count + 1);
  }, [lesson.fives]);

  useEffect(() => {
    if (stage === "windup") {
      const timer = setTimeout(() => setStage("five"), windupMs);
      return () => clearTimeout(timer);
    }
    if (stage === "five") {
      if (how !== "skip") setSlap((count) => count + 1);
      const timer = setTimeout(() => setStage("fly"), how === "skip" ? fiveSkippedMs : fiveMs);
      return () => clearTimeout(timer);
    }
    if (stage !== "fly") return;
    propsRef.current.onArrive();
    const glove = gloveRef.current;
    const tray = trayRef.current;
    const from = glove?.getBoundingClientRect();
    const to = tray?.getBoundingClientRect();
    if (!glove || !from || !to || from.height <= 0 || to.height <= 0 || typeof glove.animate !== "function") {
      setStage("set");
      return;
    }
    const flight = glove.animate(flightKeyframes(from, to), { duration: flyMs, easing: "ease-in-out", fill: "forwards" });
    const timer = setTimeout(() => {
      setCaught(true);
      setStage("set");
    }, flyMs);
    return () => {
      clearTimeout(timer);
      flight.cancel();
    };
  }, [stage, how]);

  // The panel's pointer stands under the tray icon.
  useLayoutEffect(() => {
    if (stage !== "set") return;
    const screenBox = screenRef.current?.getBoundingClientRect();
    const trayBox = trayRef.current?.getBoundingClientRect();
    if (!screenBox || !trayBox) return;
    const centre = trayBox.left + trayBox.width / 2;
    const rtl = getComputedStyle(screenRef.current!).direction === "rtl";
    const distance = rtl ? centre - screenBox.left : screenBox.right - centre;
    setPointer(Math.max(pointerMinimum, distance - panelEndOffset));
  }, [stage]);

  // A message about a dictation that went elsewhere is over once the note has the focus again.
  const onNoteFocus = useCallback(() => {
    if (machine.snapshot().result.kind === "nothingTyped") machine.clearResult();
  }, [machine]);
  useEffect(() => {
    window.addEventListener("focus", onNoteFocus);
    return () => window.removeEventListener("focus", onNoteFocus);
  }, [onNoteFocus]);

  const focusNote = () => noteRef.current?.focus({ preventScroll: true });
  const onNotesPress = (event: MouseEvent) => {
    if (event.target === noteRef.current) return;
    event.preventDefault();
    focusNote();
  };

  const content = bubbleContent({ stage, how, capturing: recorder.capturing, lessons: lesson, todo });
  let mood: GloveMood;
  if (stage === "windup") mood = "windup";
  else if (stage === "five" || stage === "fly") mood = "cheer";
  else if (lesson.phase === "idle") mood = content.mood;
  else mood = "listen";

  const onGlove = () => {
    if (stage === "try" && todo === null) startFinale("five");
    else machine.addFive();
  };

  const done = stage === "fly" || stage === "set";
  const languageList = formatLanguageList(languages, i18n.language);
  const tray: TrayState = lesson.phase === "listening" ? "recording" : lesson.phase === "typing" ? "transcribing" : "idle";
  const swapClass = swap ? "try-swap" : undefined;

  let primary = null;
  if (done)
    primary = (
      <Button data-try-done="" onClick={() => props.onFinish()}>
        {t("onboarding.done.finish")}
      </Button>
    );
  else if (stage === "try" && todo !== null) {
    const passed = lessons.hold || lessons.tap;
    primary = (
      <Button variant="outline" onClick={() => startFinale(passed ? "five" : "skip")}>
        {passed ? t("onboarding.try.finish") : t("onboarding.try.skip")}
      </Button>
    );
  }

  let onBack: (() => void) | undefined;
  if (stage === "try") onBack = props.onBack;
  else if (stage === "set")
    onBack = () => {
      setStage("try");
      setCaught(false);
      setHow(null);
      props.onUnfinish();
    };

  const slowName = props.model ? languageList : "";
  const slowLine =
    lesson.slowWait === null ? null : (
      <p className="try-slow">
        <Trans
          i18nKey="onboarding.try.slowLine"
          values={{ name: slowName, wait: t("onboarding.try.seconds", { value: formatWait(lesson.slowWait, i18n.language) }) }}
          components={{
            faster: (
              <button
                type="button"
                className="try-slow__link"
                onClick={() => (done ? props.onEdit("model") : props.onGoToModel())}
              />
            ),
          }}
        />
      </p>
    );

  const title = done ? t("onboarding.done.title") : t("onboarding.try.title");
  const subtitle = done ? (
    <Trans
      i18nKey="onboarding.done.subTray"
      components={{ keys: <KeyCaps binding={binding} size="line" look={lesson.keysDown ? "pressed" : "rest"} /> }}
    />
  ) : (
    t("onboarding.try.subtitle")
  );

  return (
    <OnboardingFrame
      progress={props.progress}
      onBack={onBack}
      hint={done ? t("onboarding.done.hint") : ""}
      primary={primary}
    >
      <ScreenMain
        layout="top"
        title={
          <span key={done ? "done" : "try"} className={swapClass}>
            {title}
          </span>
        }
        subtitle={
          <span key={done ? "done" : "try"} className={swapClass}>
            {subtitle}
          </span>
        }
      >
        <div ref={screenRef} className="try-screen" data-sflow-box="try" data-stage={stage} data-caught={caught || undefined}>
          <div className="try-notes" onMouseDown={onNotesPress}>
            <div className="try-notes__bar">{t("onboarding.demo.apps.notes")}</div>
            <div className="try-notes__body">
              <div className="try-notes__title">{t("onboarding.demo.noteTitle")}</div>
              <textarea
                ref={noteRef}
                className="try-notes__text"
                placeholder={t("onboarding.try.placeholder")}
                aria-label={t("onboarding.try.noteLabel")}
                spellCheck={false}
                onFocus={onNoteFocus}
              />
            </div>
          </div>
          {stage !== "set" && (
            <div className="try-corner">
              <TryBubble
                content={content}
                binding={binding}
                keysDown={lesson.keysDown}
                phase={lesson.phase}
                dimmed={lesson.phase === "typing" && !lesson.waiting}
                recorder={recorder}
                todo={todo}
                result={lesson.result}
                highFiveEnabled={stage === "try"}
                onHighFive={() => startFinale("five")}
                onMicrophoneChosen={() => {
                  machine.clearResult();
                  focusNote();
                }}
              />
              <TryGlove gloveRef={gloveRef} mood={mood} slap={slap} onClick={onGlove} />
            </div>
          )}
          {stage === "set" && (
            <TryPanel
              languages={languageList}
              ready={props.ready}
              downloadLine={props.downloadLine}
              binding={binding}
              keysDown={lesson.keysDown}
              recorder={recorder}
              pointer={pointer}
              onEdit={props.onEdit}
            />
          )}
          <DemoTaskbar tray={tray} trayRef={trayRef} />
        </div>
        {slowLine}
      </ScreenMain>
    </OnboardingFrame>
  );
}
