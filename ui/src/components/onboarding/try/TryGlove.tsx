// The mascot: a waving glove that slaps a high five. Pressing it leaves the focus in the note,
// where the next dictation has to land.
import type { Ref } from "react";
import { useTranslation } from "react-i18next";

export type GloveMood = "point" | "cheer" | "oops" | "ready" | "windup" | "listen";

export type TryGloveProps = {
  mood: GloveMood;
  // Each new value replays the slap.
  slap: number;
  onClick: () => void;
  gloveRef?: Ref<HTMLButtonElement>;
};

export function TryGlove({ mood, slap, onClick, gloveRef }: TryGloveProps) {
  const { t } = useTranslation();
  return (
    <button
      ref={gloveRef}
      type="button"
      className="try-glove"
      data-mood={mood}
      aria-label={t("onboarding.done.highFiveLabel")}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
    >
      <span key={slap} className={slap > 0 ? "try-glove__body try-glove__body--slap" : "try-glove__body"}>
        <svg width="88" height="88" viewBox="0 0 88 88" aria-hidden="true">
          <path
            className="try-glove__hand"
            d="M28 74c-7-6-12-17-12-28 0-6 5-8 9-5l5 5V22c0-4 3-6 6-6s6 2 6 6V14c0-4 3-6 6-6s6 2 6 6v6c0-4 3-6 6-6s6 2 6 6v8c0-4 3-5 5-5s5 2 5 6v19c0 14-7 24-14 29z"
          />
          <path className="try-glove__cuff" d="M28 74h40v8c0 2-2 4-4 4H32c-2 0-4-2-4-4z" />
          <circle className="try-glove__eye" cx="40" cy="50" r="3" />
          <circle className="try-glove__eye" cx="56" cy="50" r="3" />
          <path className="try-glove__mouth" d={mood === "oops" ? "M42 62q6-4 12 0" : "M42 59q6 6 12 0"} />
        </svg>
        {slap > 0 && <span className="try-glove__burst" aria-hidden="true" />}
      </span>
    </button>
  );
}
