import { Check, Plus, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  canonicalLanguageCode,
  formatLanguageList,
  isWeakLanguage,
  languageDisplayName,
  languageEntry,
  searchLanguages,
  spokenLanguageList,
  type SpokenLanguage,
} from "../../../lib/catalog";
import { readSystemLanguages } from "../../../lib/systemLanguages";
import { useSettings } from "../../../stores/settings";
import { SettingRow } from "../../ui";
import { classNames } from "../../ui/classNames";

const chipGap = 4;
const cjk = new Set(["zh", "yue", "ja", "ko"]);

// The language offered while the user has chosen none.
export function suggestedLanguage(): string {
  const system = readSystemLanguages();
  if (system && system.languages.length > 0) return canonicalLanguageCode(system.languages[0]);
  const code = canonicalLanguageCode((navigator.language ?? "").split("_")[0]);
  return code !== "en" && spokenLanguageList.some((entry) => entry.code === code) ? code : "en";
}

// How many chips fit before the count chip must take the rest.
export function fittingChips(chipWidths: readonly number[], countWidth: number, visible: number): number {
  let used = 0;
  for (let i = 0; i < chipWidths.length; i++) {
    const follow = i < chipWidths.length - 1 ? chipGap + countWidth : 0;
    if (used + chipWidths[i] + follow > visible) return i;
    used += chipWidths[i] + chipGap;
  }
  return chipWidths.length;
}

export function PreferredLanguages() {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const chosen = (settings?.spoken_languages ?? []).map(canonicalLanguageCode);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [openedWith, setOpenedWith] = useState<string[]>([]);
  const [shown, setShown] = useState(chosen.length);
  const rowRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const addRef = useRef<HTMLButtonElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const removable = chosen.length > 1;
  const key = chosen.join(",");

  const measure = useCallback(() => {
    const box = measureRef.current;
    const area = areaRef.current;
    if (!box || !area) return;
    const chips = [...box.querySelectorAll<HTMLElement>("[data-measure-chip]")].map((c) => c.offsetWidth);
    const count = box.querySelector<HTMLElement>("[data-measure-count]")?.offsetWidth ?? 0;
    const add = addRef.current?.offsetWidth ?? 0;
    setShown(fittingChips(chips, count, area.clientWidth - add - chipGap));
  }, []);

  useLayoutEffect(measure, [measure, key]);
  useEffect(() => {
    const area = areaRef.current;
    if (!area || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    let live = true;
    void document.fonts?.ready.then(() => live && measure());
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [measure]);

  const write = (codes: string[]) => void updateSetting("spoken_languages", codes);
  const add = (code: string) => {
    if (!chosen.includes(code)) write([...chosen, code]);
  };
  const remove = (code: string) => {
    if (removable) write(chosen.filter((c) => c !== code));
  };
  const toggle = (code: string) => {
    if (chosen.includes(code)) remove(code);
    else add(code);
    setQuery("");
    searchRef.current?.focus();
  };
  const toggleMenu = () => {
    if (open) {
      setOpen(false);
      setQuery("");
    } else {
      setOpenedWith(chosen);
      setOpen(true);
    }
  };
  const close = (focusAdd: boolean) => {
    setOpen(false);
    setQuery("");
    if (focusAdd) addRef.current?.focus();
  };

  useEffect(() => {
    if (open) searchRef.current?.focus();
  }, [open]);

  const suggestion = chosen.length === 0 ? suggestedLanguage() : null;
  const trimmed = query.trim();
  const matches = searchLanguages(query, i18n.language);
  const first = openedWith.filter((code) => matches.some((m) => m.code === code)).map(languageEntry);
  let rest = matches.filter((m) => !openedWith.includes(m.code));
  if (suggestion && trimmed === "") {
    rest = [languageEntry(suggestion), ...rest.filter((m) => m.code !== suggestion)];
  }
  const entries = [...first, ...rest];
  const highlighted =
    trimmed !== "" || suggestion ? entries.find((entry) => !chosen.includes(entry.code))?.code : undefined;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter" && trimmed !== "") {
      event.preventDefault();
      if (highlighted) toggle(highlighted);
    } else if (event.key === "Backspace" && query === "" && chosen.length > 0) {
      remove(chosen[chosen.length - 1]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (query !== "") setQuery("");
      else close(true);
    }
  };

  const hidden = chosen.slice(shown);
  const hiddenNames = hidden.map((code) => languageEntry(code).native).join(", ");
  const weak = chosen.filter(isWeakLanguage);
  const chip = (entry: SpokenLanguage, measuring: boolean) => (
    <span
      key={entry.code}
      className={classNames("general-chip", cjk.has(entry.code) && "font-cjk-subset")}
      data-measure-chip={measuring ? "" : undefined}
    >
      {entry.native}
      {removable && (
        <button
          type="button"
          className="general-chip__remove"
          tabIndex={measuring ? -1 : undefined}
          aria-label={t("languagePicker.remove", { language: entry.native })}
          onClick={
            measuring
              ? undefined
              : () => {
                  remove(entry.code);
                  if (!open) addRef.current?.focus();
                }
          }
        >
          <X size={12} aria-hidden />
        </button>
      )}
    </span>
  );

  return (
    <div
      ref={rowRef}
      className="general-languages"
      onBlur={(event) => {
        if (open && !rowRef.current?.contains(event.relatedTarget as Node | null)) close(false);
      }}
    >
      <SettingRow
        grouped
        grow
        title={t("settings.languages.preferred.title")}
        description={t("settings.languages.preferred.description")}
      >
        <div ref={areaRef} className="general-chips">
          {chosen.slice(0, shown).map((code) => chip(languageEntry(code), false))}
          {hidden.length > 0 && (
            <button
              type="button"
              className="general-chip general-chip--count"
              title={hiddenNames}
              aria-label={hiddenNames}
              onClick={toggleMenu}
            >
              +{hidden.length}
            </button>
          )}
          <button
            ref={addRef}
            type="button"
            className={classNames("general-add", chosen.length > 0 && "general-add--square")}
            aria-label={chosen.length > 0 ? t("languagePicker.addAnother") : undefined}
            aria-expanded={open}
            onClick={toggleMenu}
          >
            <Plus size={14} aria-hidden />
            {chosen.length === 0 && t("languagePicker.search")}
          </button>
          <div ref={measureRef} className="general-chips__measure" aria-hidden>
            {chosen.map((code) => chip(languageEntry(code), true))}
            <span className="general-chip general-chip--count" data-measure-count>
              +{chosen.length}
            </span>
          </div>
        </div>
      </SettingRow>
      {open && (
        <div className="general-menu general-menu--languages" role="dialog">
          <input
            ref={searchRef}
            className="general-menu__search"
            type="text"
            value={query}
            placeholder={t("languagePicker.search")}
            aria-label={t("languagePicker.search")}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <ul className="general-menu__list" role="listbox">
            {entries.map((entry) => {
              const isChosen = chosen.includes(entry.code);
              const local = languageDisplayName(entry.code, i18n.language);
              return (
                <li key={entry.code}>
                  <button
                    type="button"
                    role="option"
                    aria-selected={isChosen}
                    className={classNames("general-menu__entry", entry.code === highlighted && "is-highlighted")}
                    disabled={isChosen && !removable}
                    onClick={() => toggle(entry.code)}
                  >
                    <span className={classNames(isChosen && "is-chosen", cjk.has(entry.code) && "font-cjk-subset")}>
                      {entry.native}
                    </span>
                    {local !== entry.native && <small className="general-menu__muted">{local}</small>}
                    {isChosen && <Check size={14} aria-hidden className="general-menu__check" />}
                  </button>
                </li>
              );
            })}
          </ul>
          {entries.length === 0 && (
            <p className="general-menu__empty">{t("settings.languages.preferred.noMatch", { query: trimmed })}</p>
          )}
        </div>
      )}
      {weak.length > 0 && (
        <p className="general-languages__weak">
          {t("settings.languages.preferred.weak", { languages: formatLanguageList(weak, i18n.language) })}
        </p>
      )}
    </div>
  );
}
