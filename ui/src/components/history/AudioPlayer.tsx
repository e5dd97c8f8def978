// A card's player. The recording is looked up on the first press of play, and a seek by
// mouse or finger waits for the release, so dragging does not stutter the sound.
import { Pause, Play } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { recordingUrl } from "./audioSource";
import { formatPlaybackTime, playbackFill } from "./entryText";
import { usePlayback } from "./playback";

const knownLength = (seconds: number) => (Number.isFinite(seconds) && seconds > 0 ? seconds : 0);

export function AudioPlayer({ fileName }: { fileName: string }) {
  const { t } = useTranslation();
  const playback = usePlayback();
  const audioRef = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [looking, setLooking] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [duration, setDuration] = useState(0);
  const position = useRef(0);
  const dragging = useRef(false);
  const autoPlay = useRef(false);
  const alive = useRef(true);
  const stopDrag = useRef<(() => void) | null>(null);

  const show = (seconds: number) => {
    position.current = seconds;
    setElapsed(seconds);
  };

  useEffect(() => {
    alive.current = true;
    const audio = audioRef.current;
    return () => {
      alive.current = false;
      stopDrag.current?.();
      if (audio) {
        audio.pause();
        playback.stopped(audio);
      }
    };
  }, [playback]);

  useEffect(() => {
    const audio = audioRef.current;
    if (!src || !audio || !autoPlay.current) return;
    autoPlay.current = false;
    Promise.resolve(audio.play()).catch((error: unknown) => console.error("Auto-play failed:", error));
  }, [src]);

  useEffect(() => {
    const audio = audioRef.current;
    if (!playing || !audio) return;
    let frame = requestAnimationFrame(function follow() {
      if (!dragging.current) show(audio.currentTime);
      frame = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  const seek = (seconds: number) => {
    const audio = audioRef.current;
    if (audio && src) audio.currentTime = seconds;
    show(seconds);
  };

  const onPress = async () => {
    const audio = audioRef.current;
    if (!audio || looking) return;
    if (playing) {
      audio.pause();
      return;
    }
    if (src) {
      Promise.resolve(audio.play()).catch((error: unknown) => console.error("Failed to play audio:", error));
      return;
    }
    setLooking(true);
    const url = await recordingUrl(fileName);
    if (!alive.current) return;
    setLooking(false);
    if (url === null) return;
    autoPlay.current = true;
    setSrc(url);
  };

  // Keyboard steps seek at once; a drag only moves the shown position until released.
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const seconds = Number(event.target.value);
    if (dragging.current) show(seconds);
    else seek(seconds);
  };

  const onPointerDown = () => {
    if (dragging.current) return;
    dragging.current = true;
    const release = () => {
      stop();
      if (alive.current) seek(position.current);
    };
    const stop = () => {
      dragging.current = false;
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      stopDrag.current = null;
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    stopDrag.current = stop;
  };

  const fill = { "--slider-fill": `${playbackFill(elapsed, duration)}%` } as CSSProperties;

  return (
    <div className="history-player">
      <audio
        ref={audioRef}
        src={src ?? undefined}
        preload="metadata"
        onPlay={(event) => {
          playback.started(event.currentTarget);
          setPlaying(true);
        }}
        onPause={(event) => {
          playback.stopped(event.currentTarget);
          setPlaying(false);
        }}
        onEnded={(event) => {
          playback.stopped(event.currentTarget);
          setPlaying(false);
          show(knownLength(event.currentTarget.duration) || position.current);
        }}
        onLoadedMetadata={(event) => setDuration(knownLength(event.currentTarget.duration))}
        onDurationChange={(event) => setDuration(knownLength(event.currentTarget.duration))}
      />
      <button
        type="button"
        className="history-player__button"
        aria-label={playing ? "Pause" : "Play"}
        disabled={looking}
        onClick={() => void onPress()}
      >
        {playing ? <Pause size={14} aria-hidden /> : <Play size={14} aria-hidden />}
      </button>
      <span className="history-player__time">{formatPlaybackTime(elapsed)}</span>
      <input
        type="range"
        className="noru-slider history-player__slider"
        min={0}
        max={duration}
        step={0.01}
        value={Math.min(elapsed, duration)}
        disabled={duration === 0}
        aria-label={t("common.playbackPosition")}
        aria-valuetext={formatPlaybackTime(elapsed)}
        style={fill}
        onChange={onChange}
        onPointerDown={onPointerDown}
      />
      <span className="history-player__time">{formatPlaybackTime(duration)}</span>
    </div>
  );
}
