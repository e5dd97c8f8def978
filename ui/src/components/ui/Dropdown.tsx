import { Check, ChevronDown } from "lucide-react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { classNames } from "./classNames";
import "./controls.css";

export interface DropdownOption {
  value: string;
  label: string;
  // Drawn in place of `label` where parts of it need their own markup; same text.
  content?: ReactNode;
  description?: string;
  disabled?: boolean;
}

export type DropdownPlacement = "below" | "above";

export interface DropdownProps {
  options: DropdownOption[];
  selectedValue: string | null | undefined;
  onSelect: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  onOpen?: () => void;
  placement?: DropdownPlacement;
  tone?: "brand" | "neutral";
  // Wins over `placement` where a screen must force the side.
  menuPlacement?: DropdownPlacement;
}

export function Dropdown({
  options,
  selectedValue,
  onSelect,
  placeholder,
  disabled = false,
  onOpen,
  placement = "below",
  tone = "brand",
  menuPlacement,
}: DropdownProps) {
  const { t } = useTranslation();
  const listId = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const isOpen = open && !disabled;
  const selected = options.find((option) => option.value === selectedValue);
  const shownPlaceholder = placeholder ?? t("common.selectOption");
  const side = menuPlacement ?? placement;

  // A list left open when the dropdown was disabled must not come back on its own.
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!isOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    // On the window in the capture phase, so that this list takes the key
    // before any page-wide Escape handler does.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      buttonRef.current?.focus();
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [isOpen]);

  const toggle = () => {
    if (disabled) return;
    if (!open) onOpen?.();
    setOpen(!open);
  };

  const choose = (option: DropdownOption) => {
    if (option.disabled) return;
    onSelect(option.value);
    setOpen(false);
  };

  return (
    <div
      ref={rootRef}
      className={classNames("noru-dropdown", `noru-dropdown--${tone}`, disabled && "noru-dropdown--disabled")}
    >
      <button
        ref={buttonRef}
        type="button"
        className="noru-dropdown__button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={isOpen}
        aria-controls={isOpen ? listId : undefined}
        onClick={toggle}
      >
        <span className={classNames("noru-dropdown__label", !selected && "noru-dropdown__label--placeholder")}>
          {selected ? (selected.content ?? selected.label) : shownPlaceholder}
        </span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          className={classNames("noru-dropdown__chevron", isOpen && "noru-dropdown__chevron--open")}
        />
      </button>
      {isOpen && (
        <div id={listId} role="listbox" className={classNames("noru-dropdown__menu", `noru-dropdown__menu--${side}`)}>
          {options.length === 0 ? (
            <div className="noru-dropdown__empty">{t("common.noOptionsFound")}</div>
          ) : (
            options.map((option) => {
              const isSelected = option === selected;
              return (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  aria-disabled={option.disabled || undefined}
                  disabled={option.disabled}
                  className={classNames(
                    "noru-dropdown__option",
                    isSelected && "noru-dropdown__option--selected",
                  )}
                  onClick={() => choose(option)}
                >
                  <span className="noru-dropdown__option-text">
                    <span className="noru-dropdown__option-label">{option.content ?? option.label}</span>
                    {option.description && (
                      <span className="noru-dropdown__option-description">{option.description}</span>
                    )}
                  </span>
                  {isSelected && <Check size={16} aria-hidden="true" className="noru-dropdown__check" />}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
