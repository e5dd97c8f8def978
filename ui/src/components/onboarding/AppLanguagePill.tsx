// The welcome step's interface-language switch: a pill that opens a list box of the UI languages.
import { Check, ChevronDown, Globe } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { Trans, useTranslation } from "react-i18next";
import { availableLanguages, hasCjkCharacters, resolveLanguageCode } from "../../i18n/languages";
import { useSettingsStore } from "../../stores/settings";
import { classNames } from "../ui/classNames";

const clamp = (value: number) => Math.min(availableLanguages.length - 1, Math.max(0, value));

// The next language after `from`, cyclically, whose native name starts with `character`.
export function nextByCharacter(from: number, character: string, locale: string): number | undefined {
  const lower = (text: string) => {
    try {
      return text.toLocaleLowerCase(locale);
    } catch {
      return text.toLowerCase();
    }
  };
  const wanted = lower(character);
  const count = availableLanguages.length;
  for (let step = 1; step <= count; step++) {
    const index = (from + step) % count;
    if (lower(availableLanguages[index].nativeName).startsWith(wanted)) return index;
  }
  return undefined;
}

export function AppLanguagePill({ preview }: { preview: boolean }) {
  const { t, i18n } = useTranslation();
  const current = resolveLanguageCode(i18n.language) ?? "en";
  const currentIndex = Math.max(
    0,
    availableLanguages.findIndex((language) => language.code === current),
  );
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(currentIndex);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const id = useId();

  const openList = () => {
    setActive(currentIndex);
    setOpen(true);
  };
  const close = (refocus = true) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const pick = (index: number) => {
    const code = availableLanguages[index].code;
    close();
    if (code === current) return;
    void i18n.changeLanguage(code);
    if (!preview) void useSettingsStore.getState().updateSetting("app_language", code);
  };

  useLayoutEffect(() => {
    if (!open) return;
    const box = list.current;
    if (!box) return;
    box.focus();
    const row = box.children[currentIndex] as HTMLElement | undefined;
    if (row) box.scrollTop = row.offsetTop - (box.clientHeight - row.offsetHeight) / 2;
    // Only when the list opens.
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent | MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPointerDown);
    return () => document.removeEventListener("mousedown", onPointerDown);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const row = list.current?.children[active] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  const onButtonKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      openList();
    }
  };

  const onListKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      event.preventDefault();
      setActive((index) => clamp(index + (key === "ArrowDown" ? 1 : -1)));
    } else if (key === "Home" || key === "End") {
      event.preventDefault();
      setActive(key === "Home" ? 0 : availableLanguages.length - 1);
    } else if (key === "Enter" || key === " ") {
      event.preventDefault();
      pick(active);
    } else if (key === "Escape") {
      event.preventDefault();
      close();
    } else if (key === "Tab") {
      // The default move goes on from here.
      setOpen(false);
    } else if (key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const next = nextByCharacter(active, key, i18n.language);
      if (next !== undefined) {
        event.preventDefault();
        setActive(next);
      }
    }
  };

  const currentName = availableLanguages[currentIndex]?.nativeName ?? current;
  return (
    <div className="language-pill" ref={root}>
      <button
        ref={button}
        type="button"
        className="language-pill__button"
        title={t("onboarding.welcome.appLanguage")}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : openList())}
        onKeyDown={onButtonKeyDown}
      >
        <Globe size={14} aria-hidden />
        <span>
          <Trans
            i18nKey="onboarding.welcome.menusIn"
            values={{ language: currentName }}
            components={{ b: <b className={classNames(hasCjkCharacters(currentName) && "font-cjk-subset")} /> }}
          />
        </span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <ul
          ref={list}
          className="language-pill__list"
          role="listbox"
          tabIndex={-1}
          aria-label={t("onboarding.welcome.appLanguage")}
          aria-activedescendant={`${id}-${active}`}
          onKeyDown={onListKeyDown}
        >
          {availableLanguages.map((language, index) => (
            <li
              key={language.code}
              id={`${id}-${index}`}
              role="option"
              aria-selected={language.code === current}
              lang={language.code}
              className={classNames(
                "language-pill__row",
                index === active && "is-active",
                hasCjkCharacters(language.nativeName) && "font-cjk-subset",
              )}
              onMouseMove={() => setActive(index)}
              onClick={() => pick(index)}
            >
              <span>{language.nativeName}</span>
              {language.code === current && <Check size={14} aria-hidden />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
