import { useTranslation } from "react-i18next";
import { TextField } from "../../ui";
import { useTypedValue } from "./useTypedValue";

type ApiKeyFieldProps = {
  apiKey: string;
  disabled: boolean;
  onCommit: (apiKey: string) => void;
};

// The key stays in this password field and goes only to its own command. Only a value that
// differs from the stored one is sent: a key the core holds but could not read arrives here as
// "", and passing through the empty field must not clear it.
export function ApiKeyField({ apiKey, disabled, onCommit }: ApiKeyFieldProps) {
  const { t } = useTranslation();
  const [typed, setTyped] = useTypedValue(apiKey);
  const commit = () => {
    const next = typed.trim();
    if (next !== apiKey) onCommit(next);
  };
  return (
    <TextField
      type="password"
      variant="compact"
      className="post-processing__api-key"
      value={typed}
      disabled={disabled}
      aria-label={t("settings.postProcessing.api.apiKey.title")}
      placeholder={t("settings.postProcessing.api.apiKey.placeholder")}
      autoComplete="off"
      spellCheck={false}
      onChange={(event) => setTyped(event.target.value)}
      onBlur={commit}
    />
  );
}
