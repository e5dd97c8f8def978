import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../stores/settings";
import { ResetButton, SettingRow, type DescriptionMode } from "../ui";
import { classNames } from "../ui/classNames";
import { formatBinding } from "./keyNames";
import { useKeyRecorder } from "./useKeyRecorder";
import "./shortcuts.css";

export interface ShortcutRowProps {
  bindingId: string;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  disabled?: boolean;
}

// One binding's chord in a box: clicking the box records a new chord, the reset button puts the
// default back.
export function ShortcutRow({
  bindingId,
  descriptionMode = "tooltip",
  grouped = false,
  disabled = false,
}: ShortcutRowProps) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, resetBinding } = useSettings();
  const recorder = useKeyRecorder(bindingId);
  const { capturing, cancel } = recorder;
  const boxRef = useRef<HTMLButtonElement>(null);

  // A press anywhere else ends the recording before that press does anything else.
  useEffect(() => {
    if (!capturing) return;
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Node && boxRef.current?.contains(event.target)) return;
      cancel();
    };
    document.addEventListener("pointerdown", onPointerDown, { capture: true });
    return () => document.removeEventListener("pointerdown", onPointerDown, { capture: true });
  }, [capturing, cancel]);

  const bindings = settings?.bindings ?? {};
  const binding = bindings[bindingId];
  const rowProps = { descriptionMode, grouped, disabled };

  if (isLoading || !binding) {
    let status = t("settings.general.shortcut.loading");
    let description = t("settings.general.shortcut.description");
    if (!isLoading) {
      status = t("settings.general.shortcut.none");
      if (Object.keys(bindings).length > 0) description = t("settings.general.shortcut.notFound");
    }
    return (
      <SettingRow {...rowProps} title={t("settings.general.shortcut.title")} description={description}>
        <span className="noru-shortcut__status">{status}</span>
      </SettingRow>
    );
  }

  const title = t(`settings.general.shortcut.bindings.${bindingId}.name`, { defaultValue: binding.name });
  const shown = capturing
    ? recorder.partial === ""
      ? t("settings.general.shortcut.pressKeys")
      : formatBinding(recorder.partial)
    : formatBinding(binding.current_binding);
  return (
    <SettingRow
      {...rowProps}
      title={title}
      description={t(`settings.general.shortcut.bindings.${bindingId}.description`, {
        defaultValue: binding.description,
      })}
    >
      <div className="noru-shortcut">
        <button
          ref={boxRef}
          type="button"
          className={classNames("noru-shortcut__box", capturing && "noru-shortcut__box--recording")}
          data-testid={`shortcut-${bindingId}`}
          aria-pressed={capturing}
          disabled={disabled}
          onClick={() => void recorder.start()}
        >
          {shown}
        </button>
        <ResetButton
          setting={title}
          disabled={disabled || isUpdating(`binding_${bindingId}`)}
          onClick={() => void resetBinding(bindingId)}
        />
      </div>
    </SettingRow>
  );
}
