import { useTranslation } from "react-i18next";
import { useSettings } from "../../../stores/settings";
import { SettingRow } from "../../ui";
import { CommitField } from "./CommitField";

const isWholeNumber = (text: string): boolean => /^\d+$/.test(text.trim());

export function HistoryLimitRow() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const limit = settings?.history_limit ?? 5;
  const key = "settings.advanced.historyLimit";
  return (
    <SettingRow grouped title={t(`${key}.title`)} description={t(`${key}.description`)}>
      <span className="advanced-limit">
        <CommitField
          type="number"
          inputMode="numeric"
          min={0}
          max={1000}
          className="advanced-limit__field"
          aria-label={t(`${key}.title`)}
          value={String(limit)}
          isValid={isWholeNumber}
          onCommit={(text) => {
            const next = Number.parseInt(text.trim(), 10);
            if (next !== limit) void updateSetting("history_limit", next);
          }}
        />
        <span>{t(`${key}.entries`)}</span>
      </span>
    </SettingRow>
  );
}
