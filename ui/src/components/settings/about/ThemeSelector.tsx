// The colour theme: the page repaints at once, then the choice is stored.
import { useTranslation } from "react-i18next";
import type { Theme } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { applyTheme, themes } from "../../../stores/theme";
import { Dropdown, SettingRow } from "../../ui";

export function ThemeSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();

  const choose = (theme: Theme) => {
    applyTheme(theme);
    void updateSetting("theme", theme);
  };

  return (
    <SettingRow grouped title={t("theme.title")} description={t("theme.description")}>
      <Dropdown
        options={themes.map((theme) => ({ value: theme, label: t(`theme.options.${theme}`) }))}
        selectedValue={settings?.theme ?? "system"}
        onSelect={(value) => choose(value as Theme)}
      />
    </SettingRow>
  );
}
