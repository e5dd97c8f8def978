import { useTranslation } from "react-i18next";
import type { KeyboardImplementation } from "../../../bindings";
import { os } from "../../../ipc";
import { useNoticesStore } from "../../../stores/notices";
import { useSettings } from "../../../stores/settings";
import { changeKeyboardImplementation } from "./pageCommands";
import { SettingSelectRow } from "./SettingSelectRow";

// The shell's own shortcut facility: a fixed name, not a word to translate.
const SHELL_SHORTCUTS_LABEL = "Shell Shortcuts";

export function KeyboardImplementationRow() {
  const { t } = useTranslation();
  const { settings, refreshSettings } = useSettings();
  const notify = useNoticesStore((s) => s.notify);
  const current = settings?.keyboard_implementation ?? "tauri";
  const key = "settings.advanced.keyboardImplementation";
  const options = [
    { value: "tauri", label: SHELL_SHORTCUTS_LABEL },
    { value: "zalto_keys", label: t(`${key}.options.zaltoKeys`) },
    ...(os.platform() === "linux" ? [{ value: "none", label: t(`${key}.options.none`) }] : []),
  ];

  const choose = async (implementation: KeyboardImplementation) => {
    if (implementation === current) return;
    const change = await changeKeyboardImplementation(implementation);
    if (change.kind === "failed") {
      notify({ title: change.error });
      return;
    }
    if (change.resetBindings.length > 0) notify({ title: t(`${key}.resetWarning`), level: "warning" });
    await refreshSettings();
  };

  return (
    <SettingSelectRow
      title={t(`${key}.title`)}
      description={t(`${key}.description`)}
      options={options}
      selected={current}
      onSelect={(value) => void choose(value as KeyboardImplementation)}
    />
  );
}
