import type { PostProcessProvider } from "../../../bindings";
import { Dropdown } from "../../ui";

type ProviderSelectProps = {
  providers: PostProcessProvider[];
  selectedId: string;
  onSelect: (providerId: string) => void;
};

export function ProviderSelect({ providers, selectedId, onSelect }: ProviderSelectProps) {
  return (
    <div className="post-processing__provider">
      <Dropdown
        options={providers.map((p) => ({ value: p.id, label: p.label }))}
        selectedValue={selectedId}
        onSelect={onSelect}
      />
    </div>
  );
}
