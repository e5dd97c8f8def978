// Stand-in until the shortcut row with its key recorder lands: shows the binding as stored.
import { useSettings } from "../../stores/settings";
import { SettingRow } from "../ui";

export function ShortcutRow({ bindingId }: { bindingId: string }) {
  const { settings } = useSettings();
  const binding = settings?.bindings?.[bindingId];
  return (
    <SettingRow title={binding?.name ?? bindingId} description={binding?.description} grouped>
      <span
        className="shortcut-row__box"
        data-binding={bindingId}
        style={{ padding: "4px 8px", border: "1px solid var(--color-line-strong)", borderRadius: 6 }}
      >
        {binding?.current_binding ?? ""}
      </span>
    </SettingRow>
  );
}
