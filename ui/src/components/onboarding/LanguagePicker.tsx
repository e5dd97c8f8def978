// The spoken-language picker of the welcome step: chips for the chosen languages, a search
// field and the languages still to add.
import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  canonicalLanguageCode,
  formatLanguageList,
  languageDisplayName,
  languageEntry,
  searchLanguages,
} from "../../lib/catalog";
import { hasCjkCharacters } from "../../i18n/languages";
import { classNames } from "../ui/classNames";

export type LanguagePickerProps = {
  languages: readonly string[];
  onChange: (languages: string[]) => void;
  // What the options say when the query matches no language at all.
  noMatch: (query: string) => ReactNode;
  optionsLabel: string;
  // The search field takes the focus this long after the picker is shown.
  focusAfterMs?: number;
};

const cjkClass = (text: string) => (hasCjkCharacters(text) ? "font-cjk-subset" : undefined);

export function LanguagePicker({ languages, onChange, noMatch, optionsLabel, focusAfterMs }: LanguagePickerProps) {
  const { t, i18n } = useTranslation();
  const [query, setQuery] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const chosen = languages.map(canonicalLanguageCode);

  useEffect(() => {
    if (focusAfterMs === undefined) return;
    const timer = setTimeout(() => field.current?.focus({ preventScroll: true }), focusAfterMs);
    return () => clearTimeout(timer);
  }, [focusAfterMs]);

  const matches = searchLanguages(query, i18n.language);
  const available = matches.filter((entry) => !chosen.includes(entry.code));
  const typed = query.trim() !== "";

  const toggle = (code: string) => {
    const index = chosen.indexOf(code);
    onChange(index >= 0 ? languages.filter((_, i) => i !== index) : [...languages, code]);
    setQuery("");
    field.current?.focus({ preventScroll: true });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter" && typed) {
      event.preventDefault();
      if (available.length > 0) toggle(available[0].code);
    } else if (event.key === "Backspace" && query === "" && languages.length > 0) {
      event.preventDefault();
      onChange(languages.slice(0, -1));
    } else if (event.key === "Escape" && query !== "") {
      event.preventDefault();
      setQuery("");
    }
  };

  let empty: ReactNode = null;
  if (available.length === 0) {
    empty =
      matches.length > 0
        ? t("languagePicker.alreadyAdded", {
            count: matches.length,
            languages: formatLanguageList(
              matches.map((entry) => entry.code),
              i18n.language,
            ),
          })
        : noMatch(query.trim());
  }

  return (
    <div className="language-picker">
      <div className="language-picker__input" onClick={() => field.current?.focus({ preventScroll: true })}>
        {languages.map((code, index) => {
          const entry = languageEntry(code);
          return (
            <span key={`${code}-${index}`} className={classNames("language-chip", cjkClass(entry.native))}>
              {entry.native}
              <button
                type="button"
                className="language-chip__remove"
                aria-label={t("languagePicker.remove", { language: languageDisplayName(entry.code, i18n.language) })}
                // The field keeps the focus.
                onMouseDown={(event) => event.preventDefault()}
                onClick={(event) => {
                  event.stopPropagation();
                  toggle(entry.code);
                }}
              >
                <X size={12} aria-hidden />
              </button>
            </span>
          );
        })}
        <input
          ref={field}
          className="language-picker__search"
          type="text"
          value={query}
          aria-label={t("languagePicker.search")}
          placeholder={languages.length > 0 ? t("languagePicker.addAnother") : t("languagePicker.search")}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <div className="language-picker__options" role="group" aria-label={optionsLabel}>
        {available.map((entry, index) => {
          const local = languageDisplayName(entry.code, i18n.language);
          return (
            <button
              key={entry.code}
              type="button"
              className={classNames("language-option", typed && index === 0 && "is-highlighted")}
              data-language={entry.code}
              onClick={() => toggle(entry.code)}
            >
              <b className={cjkClass(entry.native)}>{entry.native}</b>
              {local !== entry.native && <small className={cjkClass(local)}>{local}</small>}
            </button>
          );
        })}
        {empty !== null && <p className="language-picker__empty">{empty}</p>}
      </div>
    </div>
  );
}
