// One card plays at a time: a player that starts pauses the one that played before.
import { createContext, useContext } from "react";

export type Playback = {
  started: (audio: HTMLAudioElement) => void;
  stopped: (audio: HTMLAudioElement) => void;
};

export function createPlayback(): Playback {
  let playing: HTMLAudioElement | null = null;
  return {
    started(audio) {
      if (playing && playing !== audio) playing.pause();
      playing = audio;
    },
    stopped(audio) {
      if (playing === audio) playing = null;
    },
  };
}

export const PlaybackContext = createContext<Playback>(createPlayback());

export const usePlayback = (): Playback => useContext(PlaybackContext);
