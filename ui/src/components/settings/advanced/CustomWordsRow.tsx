import { X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNoticesStore } from "../../../stores/notices";
import { useSettings } from "../../../stores/settings";
import { Button, SettingRow, TextField } from "../../ui";
import { addCustomWord, cleanCustomWord, isAddableWord } from "./customWords";

export function CustomWordsRow() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const notify = useNoticesStore((s) => s.notify);
  const [text, setText] = useState("");
  const words = settings?.custom_words ?? [];
  const updating = isUpdating("custom_words");
  const key = "settings.advanced.customWords";

  const add = () => {
    if (updating) return;
    const outcome = addCustomWord(words, text);
    if (outcome.kind === "invalid") return;
    if (outcome.kind === "duplicate") {
      notify({ title: t(`${key}.duplicate`, { word: outcome.word }), level: "warning" });
      return;
    }
    void updateSetting("custom_words", outcome.words);
    setText("");
  };

  return (
    <>
      <SettingRow grouped title={t(`${key}.title`)} description={t(`${key}.description`)}>
        <div className="advanced-words__entry">
          <TextField
            variant="compact"
            className="advanced-words__field"
            aria-label={t(`${key}.placeholder`)}
            placeholder={t(`${key}.placeholder`)}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                event.preventDefault();
                add();
              }
            }}
          />
          <Button
            variant="primary"
            size="sm"
            onClick={add}
            disabled={updating || !isAddableWord(cleanCustomWord(text))}
          >
            {t(`${key}.add`)}
          </Button>
        </div>
      </SettingRow>
      {words.length > 0 && (
        <div className="advanced-words__list">
          {words.map((word) => (
            <Button
              key={word}
              variant="secondary"
              size="sm"
              className="advanced-words__word"
              aria-label={t(`${key}.remove`, { word })}
              disabled={updating}
              onClick={() => void updateSetting("custom_words", words.filter((w) => w !== word))}
            >
              <span>{word}</span>
              <X size={12} aria-hidden="true" />
            </Button>
          ))}
        </div>
      )}
    </>
  );
}
