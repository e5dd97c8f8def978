// The Live Logs row: the core's log records as they arrive, drawn at most every 250 ms.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { listen } from "../../../ipc";
import { Button, SettingRow } from "../../ui";
import { classNames } from "../../ui/classNames";
import {
  FLUSH_INTERVAL_MS,
  FOLLOW_DISTANCE_PX,
  LineBuffer,
  appendNewest,
  arrivalClock,
  copyText,
  type LogLine,
} from "./liveLogs";
import { LogView } from "./logView";

const COPIED_MS = 1500;

export function LiveLogs() {
  const { t } = useTranslation();
  // The lines live here and in the view's DOM; the row redraws only for their count.
  const lines = useRef<readonly LogLine[]>([]);
  const [count, setCount] = useState(0);
  const [paused, setPaused] = useState(false);
  const [copied, setCopied] = useState(false);
  const buffer = useRef(new LineBuffer());
  const nextId = useRef(0);
  const pausedRef = useRef(false);
  const following = useRef(true);
  const view = useRef<HTMLDivElement>(null);
  const drawn = useRef<LogView | null>(null);
  const pinned = useRef<ResizeObserver | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const followEnd = useCallback(() => {
    const element = view.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let isMounted = true;
    const clock = arrivalClock();
    listen<unknown>("log://log", ({ payload }) => {
      const record = payload as { level?: unknown; message?: unknown } | null;
      if (typeof record?.message !== "string") return;
      buffer.current.push({
        id: nextId.current++,
        level: typeof record.level === "number" ? record.level : 0,
        time: clock(),
        message: record.message,
      });
    })
      .then((stop) => {
        if (isMounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error("Failed to listen to live logs:", error));
    const timer = setInterval(() => {
      if (pausedRef.current || buffer.current.size === 0 || !drawn.current) return;
      lines.current = appendNewest(lines.current, buffer.current.drain());
      drawn.current.draw(lines.current);
      followEnd();
      setCount(lines.current.length);
    }, FLUSH_INTERVAL_MS);
    return () => {
      isMounted = false;
      unlisten?.();
      clearInterval(timer);
      clearTimeout(copiedTimer.current);
    };
  }, [followEnd]);

  const linesRoot = useCallback((element: HTMLDivElement | null) => {
    drawn.current?.stop();
    pinned.current?.disconnect();
    drawn.current = element ? new LogView(element, element.parentElement) : null;
    pinned.current = null;
    if (!element || typeof ResizeObserver === "undefined") return;
    // The lines grow after the scroll to the end, once the browser lays out chunks that it had
    // only estimated: a view that follows is taken to the end again before that frame is drawn.
    pinned.current = new ResizeObserver(followEnd);
    pinned.current.observe(element);
  }, [followEnd]);

  const onScroll = useCallback(() => {
    const element = view.current;
    if (!element) return;
    following.current = element.scrollHeight - element.scrollTop - element.clientHeight < FOLLOW_DISTANCE_PX;
  }, []);

  const togglePaused = () => {
    pausedRef.current = !pausedRef.current;
    setPaused(pausedRef.current);
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(copyText(lines.current));
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
  };

  const clear = () => {
    buffer.current.clear();
    following.current = true;
    lines.current = [];
    drawn.current?.clear();
    setCount(0);
  };

  const empty = count === 0;
  return (
    <SettingRow
      grouped
      layout="stacked"
      title={t("settings.debug.liveLogs.title")}
      description={t("settings.debug.liveLogs.description")}
    >
      <div className="live-logs">
        <div className="live-logs__bar">
          <span className="live-logs__status" data-live-logs-status={paused ? "paused" : "live"}>
            <span className={classNames("live-logs__dot", !paused && "live-logs__dot--live")} aria-hidden="true" />
            {paused ? t("settings.debug.liveLogs.paused") : t("settings.debug.liveLogs.live")}
            <span aria-hidden="true"> · </span>
            {t("settings.debug.liveLogs.lineCount", { count })}
          </span>
          <span className="live-logs__actions">
            <Button variant="secondary" size="sm" onClick={togglePaused} aria-pressed={paused} data-live-logs-pause>
              {paused ? t("settings.debug.liveLogs.resume") : t("settings.debug.liveLogs.pause")}
            </Button>
            <Button variant="secondary" size="sm" onClick={() => void copy()} disabled={empty}>
              {copied ? t("settings.debug.liveLogs.copied") : t("common.copy")}
            </Button>
            <Button variant="secondary" size="sm" onClick={clear} disabled={empty}>
              {t("common.clear")}
            </Button>
          </span>
        </div>
        <div className="live-logs__view" ref={view} onScroll={onScroll} data-live-logs>
          {empty && <p className="live-logs__empty">{t("settings.debug.liveLogs.empty")}</p>}
          <div ref={linesRoot} />
        </div>
      </div>
    </SettingRow>
  );
}
