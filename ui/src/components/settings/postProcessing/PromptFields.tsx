import { useId } from "react";
import { Trans, useTranslation } from "react-i18next";
import { TextArea, TextField } from "../../ui";

type PromptFieldsProps = {
  name: string;
  text: string;
  onName: (name: string) => void;
  onText: (text: string) => void;
};

// The name and text of the prompt being edited or created.
export function PromptFields({ name, text, onName, onText }: PromptFieldsProps) {
  const { t } = useTranslation();
  const nameId = useId();
  const textId = useId();
  return (
    <>
      <label className="post-processing__label" htmlFor={nameId}>
        {t("settings.postProcessing.prompts.promptLabel")}
      </label>
      <TextField
        id={nameId}
        variant="compact"
        value={name}
        placeholder={t("settings.postProcessing.prompts.promptLabelPlaceholder")}
        onChange={(event) => onName(event.target.value)}
      />
      <label className="post-processing__label" htmlFor={textId}>
        {t("settings.postProcessing.prompts.promptInstructions")}
      </label>
      <TextArea
        id={textId}
        value={text}
        placeholder={t("settings.postProcessing.prompts.promptInstructionsPlaceholder")}
        onChange={(event) => onText(event.target.value)}
      />
      <p className="post-processing__tip">
        <Trans i18nKey="settings.postProcessing.prompts.promptTip" components={{ code: <code /> }} />
      </p>
    </>
  );
}
