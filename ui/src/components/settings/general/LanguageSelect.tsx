import { ChevronDown, Loader2, Plus, Square } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { LanguageStatus, ModelInfo } from "../../../bindings";
import {
  canonicalLanguageCode,
  formatLanguageList,
  formatModelSize,
  languageDetectorFile,
  languageDisplayName,
  languageEntry,
  searchLanguages,
  sortLanguages,
  spokenLanguageList,
} from "../../../lib/catalog";
import { useSettings } from "../../../stores/settings";
import { useLanguageDetector } from "../../models/useLanguageDetector";
import { InfoTip, ResetButton, SettingRow, Tooltip } from "../../ui";
import { classNames } from "../../ui/classNames";
import { useLanguageStatus } from "./useLanguageStatus";

const detectorSize = formatModelSize(languageDetectorFile.size / 1_048_576);

function shownValue(status: LanguageStatus | null, stored: string): string {
  if (!status) return stored === "auto" ? "auto" : canonicalLanguageCode(stored);
  if (status.kind === "auto") return "auto";
  if (status.kind === "detector_missing") return canonicalLanguageCode(status.fallback);
  return canonicalLanguageCode(status.language);
}

interface LanguageSelectProps {
  modelId: string;
  model: ModelInfo;
}

export function LanguageSelect({ modelId, model }: LanguageSelectProps) {
  const { t, i18n } = useTranslation();
  const { settings, isUpdating, updateSetting, resetSetting } = useSettings();
  const status = useLanguageStatus(modelId, [
    settings?.selected_language,
    settings?.spoken_languages,
    settings?.language_detection,
  ]);
  const detector = useLanguageDetector();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const rootRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const updating = isUpdating("selected_language");
  const spoken = (settings?.spoken_languages ?? []).map(canonicalLanguageCode);
  const value = shownValue(status, settings?.selected_language ?? "auto");

  const close = () => {
    setOpen(false);
    setQuery("");
  };
  useEffect(() => {
    if (!open) return;
    searchRef.current?.focus();
    const onPointerDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPointerDown);
    return () => document.removeEventListener("mousedown", onPointerDown);
  }, [open]);

  const note = autoNote(status, t, i18n.language);
  const offered = model.supported_languages.length > 0 ? sortLanguages(model.supported_languages) : spokenLanguageList;
  const ordered = [
    ...spoken.filter((code) => offered.some((e) => e.code === code)).map(languageEntry),
    ...offered.filter((e) => !spoken.includes(e.code)),
  ];
  const matches = searchLanguages(query, i18n.language, ordered);
  const autoWord = t("settings.general.language.auto");
  const showAuto = autoWord.toLowerCase().includes(query.trim().toLowerCase());
  const autoChoosable = showAuto && !note;

  const choose = (language: string) => {
    void updateSetting("selected_language", language);
    close();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (autoChoosable) choose("auto");
      else if (matches.length > 0) choose(matches[0].code);
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  };

  const label = value === "auto" ? autoWord : languageDisplayName(value, i18n.language);
  const missing = status?.kind === "detector_missing";
  let autoEntry = null;
  if (showAuto) {
    if (missing && detector.downloading) {
      autoEntry = (
        <div className="general-menu__entry general-menu__entry--plain" data-auto-entry="downloading">
          <span>{autoWord}</span>
          <span
            className="general-ring"
            role="progressbar"
            aria-valuenow={detector.percent}
            aria-label={t("modelSelector.downloading", {
              percentage: detector.percent,
              defaultValue: "Downloading {{percentage}}%",
            })}
          >
            {detector.percent}%
          </span>
          <button
            type="button"
            className="general-menu__stop"
            aria-label={t("settings.general.language.stopDetector")}
            onClick={() => void detector.cancel()}
          >
            <Square size={10} aria-hidden />
          </button>
        </div>
      );
    } else if (missing) {
      autoEntry = (
        <Tooltip title={t("settings.general.language.detectorNeeded")} text={note}>
          <button
            type="button"
            className="general-menu__entry"
            data-auto-entry="download"
            onClick={() => void detector.download()}
          >
            <span>{autoWord}</span>
            <small className="general-menu__muted">{detectorSize}</small>
            <span className="general-dashed-plus" aria-hidden>
              <Plus size={10} />
            </span>
          </button>
        </Tooltip>
      );
    } else if (note) {
      autoEntry = (
        <div className="general-menu__entry general-menu__entry--dim" data-auto-entry="disabled">
          <span>{autoWord}</span>
          <InfoTip title={t("settings.general.language.autoDisabled")} text={note} />
        </div>
      );
    } else {
      autoEntry = (
        <button
          type="button"
          role="option"
          aria-selected={value === "auto"}
          className={classNames("general-menu__entry", value === "auto" && "is-highlighted")}
          data-auto-entry="choice"
          onClick={() => choose("auto")}
        >
          {autoWord}
        </button>
      );
    }
  }

  return (
    <SettingRow
      grouped
      title={t("settings.general.language.title")}
      description={t("settings.general.language.description")}
    >
      <div className="general-language" ref={rootRef}>
        <button
          type="button"
          className="general-language__button"
          disabled={updating}
          aria-expanded={open}
          onClick={() => (open ? close() : setOpen(true))}
        >
          <span>{label}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
        {updating && <Loader2 className="general-language__spinner" size={16} aria-hidden />}
        {open && (
          <div className="general-menu general-menu--language">
            <input
              ref={searchRef}
              className="general-menu__search"
              type="text"
              value={query}
              placeholder={t("settings.general.language.search")}
              aria-label={t("settings.general.language.search")}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => setQuery(event.target.value)}
              onKeyDown={onKeyDown}
            />
            <div className="general-menu__list general-menu__list--short" role="listbox">
              {autoEntry}
              {matches.map((entry) => (
                <button
                  key={entry.code}
                  type="button"
                  role="option"
                  aria-selected={entry.code === value}
                  className={classNames("general-menu__entry", entry.code === value && "is-highlighted")}
                  onClick={() => choose(entry.code)}
                >
                  {languageDisplayName(entry.code, i18n.language)}
                </button>
              ))}
              {!autoEntry && matches.length === 0 && (
                <p className="general-menu__empty">{t("settings.general.language.noResults")}</p>
              )}
            </div>
          </div>
        )}
      </div>
      <ResetButton onClick={() => void resetSetting("selected_language")} disabled={updating} />
    </SettingRow>
  );
}

function autoNote(
  status: LanguageStatus | null,
  t: (key: string, options?: Record<string, unknown>) => string,
  uiLanguage: string,
): string {
  if (status?.kind === "detector_missing") return t("settings.general.language.notes.detector_missing");
  if (status?.kind !== "auto_unavailable") return "";
  const reason = status.reason;
  if (reason.kind === "undetectable") {
    return t("settings.general.language.notes.undetectable", {
      languages: formatLanguageList(reason.languages.map(canonicalLanguageCode), uiLanguage),
    });
  }
  return t(`settings.general.language.notes.${reason.kind}`);
}
