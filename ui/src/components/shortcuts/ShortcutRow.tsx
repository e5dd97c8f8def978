// Stand-in until the shortcut row with its key recorder lands: shows the binding as stored.
import { useSettings } from "../../stores/settings";
import { SettingRow } from "../ui";

export function ShortcutRow({ bindingId }: { bindingId: string }) {
  const { settings } = useSettings();
  const binding = settings?.bindings?.[bindingId];
  return (
    <SettingRow title={binding?.name ?? bindingId} description={binding?.description} grouped>
      <span className="shortcut-row__box" data-binding={bindingId}>
        {binding?.current_binding ?? ""}
      </span>
    </SettingRow>
  );
}
