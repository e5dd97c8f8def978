import { useTranslation } from "react-i18next";
import type { PasteMethod } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { CommitField } from "./CommitField";
import { SettingSelectRow } from "./SettingSelectRow";

export function PasteMethodRow() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const method = settings?.paste_method ?? "ctrl_v";
  const key = "settings.advanced.pasteMethod";
  const options = [
    { value: "ctrl_v", label: t(`${key}.options.clipboard`, { modifier: "Ctrl" }) },
    { value: "direct", label: t(`${key}.options.direct`) },
    { value: "none", label: t(`${key}.options.none`) },
    { value: "ctrl_shift_v", label: t(`${key}.options.clipboardCtrlShiftV`) },
    { value: "shift_insert", label: t(`${key}.options.clipboardShiftInsert`) },
  ];
  return (
    <SettingSelectRow
      title={t(`${key}.title`)}
      description={t(`${key}.description`)}
      tooltipPosition="bottom"
      options={options}
      selected={method}
      onSelect={(value) => void updateSetting("paste_method", value as PasteMethod)}
    >
      {method === "external_script" && (
        <CommitField
          aria-label={t(`${key}.scriptPathPlaceholder`)}
          placeholder={t(`${key}.scriptPathPlaceholder`)}
          value={settings?.external_script_path ?? ""}
          onCommit={(path) => void updateSetting("external_script_path", path)}
        />
      )}
    </SettingSelectRow>
  );
}
