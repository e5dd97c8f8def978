import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../../stores/settings";
import { Button, Dropdown, SettingRow } from "../../ui";
import { addPrompt, deletePrompt, updatePrompt } from "./postProcessingCommands";
import { canCreatePrompt, canUpdatePrompt } from "./postProcessingState";
import { PromptFields } from "./PromptFields";

type Mode = "browsing" | "creating";

export function PostProcessingSettingsPrompts() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting, refreshSettings } = useSettings();
  const prompts = settings?.post_process_prompts ?? [];
  const selectedId = settings?.post_process_selected_prompt_id ?? "";
  const selected = prompts.find((p) => p.id === selectedId);
  const [mode, setMode] = useState<Mode>("browsing");
  const [name, setName] = useState("");
  const [text, setText] = useState("");

  // While browsing, the fields follow the selected prompt as the core holds it.
  const storedName = selected?.name ?? "";
  const storedText = selected?.prompt ?? "";
  useEffect(() => {
    if (mode !== "browsing") return;
    setName(storedName);
    setText(storedText);
  }, [mode, selectedId, storedName, storedText]);

  const creating = mode === "creating";

  const choose = (id: string) => {
    setMode("browsing");
    void updateSetting("post_process_selected_prompt_id", id);
  };

  const startCreating = () => {
    setName("");
    setText("");
    setMode("creating");
  };

  const create = async () => {
    const created = await addPrompt(name.trim(), text.trim());
    // A refused prompt keeps what was typed, still in creating mode.
    if (!created) return;
    await refreshSettings();
    await updateSetting("post_process_selected_prompt_id", created.id);
    setMode("browsing");
  };

  const update = async () => {
    if (!selected) return;
    await updatePrompt(selected.id, name.trim(), text.trim());
    await refreshSettings();
  };

  const remove = async () => {
    if (!selected) return;
    await deletePrompt(selected.id);
    await refreshSettings();
    setMode("browsing");
  };

  return (
    <SettingRow
      title={t("settings.postProcessing.prompts.selectedPrompt.title")}
      description={t("settings.postProcessing.prompts.selectedPrompt.description")}
      grouped
      layout="stacked"
    >
      <div className="post-processing__prompts">
        <div className="post-processing__prompt-line">
          <Dropdown
            options={prompts.map((p) => ({ value: p.id, label: p.name }))}
            selectedValue={selectedId}
            onSelect={choose}
            placeholder={t(
              prompts.length === 0
                ? "settings.postProcessing.prompts.noPrompts"
                : "settings.postProcessing.prompts.selectPrompt",
            )}
            disabled={creating || isUpdating("post_process_selected_prompt_id")}
          />
          <Button variant="primary" disabled={creating} onClick={startCreating}>
            {t("settings.postProcessing.prompts.createNew")}
          </Button>
        </div>
        {creating || selected ? (
          <>
            <PromptFields name={name} text={text} onName={setName} onText={setText} />
            <div className="post-processing__prompt-actions">
              {creating ? (
                <>
                  <Button
                    variant="primary"
                    disabled={!canCreatePrompt(name, text)}
                    onClick={() => void create()}
                  >
                    {t("settings.postProcessing.prompts.createPrompt")}
                  </Button>
                  <Button variant="secondary" onClick={() => setMode("browsing")}>
                    {t("settings.postProcessing.prompts.cancel")}
                  </Button>
                </>
              ) : (
                <>
                  <Button
                    variant="primary"
                    disabled={!selected || !canUpdatePrompt(selected, name, text)}
                    onClick={() => void update()}
                  >
                    {t("settings.postProcessing.prompts.updatePrompt")}
                  </Button>
                  {/* The core refuses to delete the last prompt; the button never asks it to. */}
                  <Button
                    variant="secondary"
                    disabled={!selected || prompts.length <= 1}
                    onClick={() => void remove()}
                  >
                    {t("settings.postProcessing.prompts.deletePrompt")}
                  </Button>
                </>
              )}
            </div>
          </>
        ) : (
          <p className="post-processing__prompt-hint">
            {t(
              prompts.length > 0
                ? "settings.postProcessing.prompts.selectToEdit"
                : "settings.postProcessing.prompts.createFirst",
            )}
          </p>
        )}
      </div>
    </SettingRow>
  );
}
