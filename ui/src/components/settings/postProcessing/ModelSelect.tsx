import { LoaderCircle, RefreshCw, X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "../../ui/classNames";
import { modelChoices, type ModelChoice } from "./modelChoices";

type ModelSelectProps = {
  options: string[];
  value: string;
  loading: boolean;
  disabled: boolean;
  onChange: (model: string) => void;
  onRefresh: () => void;
};

// A searchable select over the fetched model names that also takes a typed name.
export function ModelSelect({ options, value, loading, disabled, onChange, onRefresh }: ModelSelectProps) {
  const { t } = useTranslation();
  const listId = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const isOpen = open && !disabled;
  const choices = isOpen ? modelChoices(options, query) : [];

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!isOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [isOpen]);

  const close = () => {
    setOpen(false);
    setQuery("");
    setActive(0);
  };

  const choose = (choice: ModelChoice) => {
    const name = choice.name.trim();
    close();
    if (name !== "") onChange(name);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        if (!isOpen) {
          setOpen(true);
          return;
        }
        const step = event.key === "ArrowDown" ? 1 : -1;
        if (choices.length > 0) setActive((active + step + choices.length) % choices.length);
        return;
      }
      case "Enter":
        if (isOpen && choices[active]) {
          event.preventDefault();
          choose(choices[active]);
        }
        return;
      case "Escape":
        if (isOpen) {
          event.preventDefault();
          event.stopPropagation();
          close();
        }
        return;
    }
  };

  const placeholder = t(
    options.length > 0
      ? "settings.postProcessing.api.model.placeholderWithOptions"
      : "settings.postProcessing.api.model.placeholderNoOptions",
  );
  const activeId = isOpen && choices[active] ? `${listId}-${active}` : undefined;

  return (
    <div className="post-processing__model-line">
      <div
        ref={rootRef}
        className={classNames(
          "model-select",
          isOpen && "model-select--open",
          disabled && "model-select--disabled",
        )}
      >
        <div className="model-select__control" onMouseDown={() => !disabled && setOpen(true)}>
          {query === "" && value !== "" && <span className="model-select__value">{value}</span>}
          <input
            ref={inputRef}
            className="model-select__input"
            role="combobox"
            aria-label={t("settings.postProcessing.api.model.title")}
            aria-expanded={isOpen}
            aria-controls={isOpen ? listId : undefined}
            aria-activedescendant={activeId}
            aria-autocomplete="list"
            aria-busy={loading}
            value={query}
            placeholder={value === "" ? placeholder : undefined}
            disabled={disabled}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => {
              setQuery(event.target.value);
              setActive(0);
              setOpen(true);
            }}
            onFocus={() => setOpen(true)}
            onBlur={close}
            onKeyDown={onKeyDown}
          />
          {loading && <LoaderCircle size={16} aria-hidden="true" className="model-select__loading" />}
          {value !== "" && !disabled && (
            <button
              type="button"
              className="model-select__clear"
              aria-label={t("common.clear")}
              // Keeps the focus (and so the menu's state) where it is.
              onMouseDown={(event) => {
                event.preventDefault();
                event.stopPropagation();
              }}
              onClick={() => {
                close();
                onChange("");
              }}
            >
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        {isOpen && (
          <div id={listId} role="listbox" className="model-select__menu">
            {choices.length === 0 ? (
              <div className="model-select__empty">{t("common.noOptionsFound")}</div>
            ) : (
              choices.map((choice, index) => (
                <div
                  key={`${choice.kind}:${choice.name}`}
                  id={`${listId}-${index}`}
                  role="option"
                  aria-selected={choice.kind === "option" && choice.name === value}
                  className={classNames(
                    "model-select__option",
                    index === active && "model-select__option--active",
                    choice.kind === "option" && choice.name === value && "model-select__option--selected",
                  )}
                  onMouseDown={(event) => event.preventDefault()}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => choose(choice)}
                >
                  {/* The adopting entry reads the same in every language. */}
                  {choice.kind === "typed" ? `Use "${choice.name}"` : choice.name}
                </div>
              ))
            )}
          </div>
        )}
      </div>
      <button
        type="button"
        className="post-processing__refresh"
        aria-label={t("settings.postProcessing.api.model.refresh")}
        disabled={loading}
        onClick={onRefresh}
      >
        <RefreshCw
          size={16}
          aria-hidden="true"
          className={classNames(loading && "post-processing__refresh-icon--spinning")}
        />
      </button>
    </div>
  );
}
