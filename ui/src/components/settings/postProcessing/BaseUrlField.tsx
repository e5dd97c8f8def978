import { useTranslation } from "react-i18next";
import type { PostProcessApiFormat } from "../../../bindings";
import { TextField } from "../../ui";
import { useTypedValue } from "./useTypedValue";

type BaseUrlFieldProps = {
  baseUrl: string;
  apiFormat: PostProcessApiFormat;
  disabled: boolean;
  onCommit: (baseUrl: string) => void;
};

// Commits on blur only: every keystroke of a half-typed address would also clear the model.
export function BaseUrlField({ baseUrl, apiFormat, disabled, onCommit }: BaseUrlFieldProps) {
  const { t } = useTranslation();
  const [typed, setTyped] = useTypedValue(baseUrl);
  const commit = () => {
    const next = typed.trim();
    if (next === "" || next === baseUrl) return;
    onCommit(next);
  };
  return (
    <TextField
      variant="compact"
      className="post-processing__base-url"
      value={typed}
      disabled={disabled}
      aria-label={t("settings.postProcessing.api.baseUrl.title")}
      placeholder={t(
        apiFormat === "anthropic"
          ? "settings.postProcessing.api.baseUrl.placeholderAnthropic"
          : "settings.postProcessing.api.baseUrl.placeholder",
      )}
      spellCheck={false}
      autoComplete="off"
      onChange={(event) => setTyped(event.target.value)}
      onBlur={commit}
    />
  );
}
