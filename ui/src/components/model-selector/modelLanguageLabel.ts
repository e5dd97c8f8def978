// A model is shown by the languages it serves, never by its name.
import type { ModelInfo } from "../../bindings";
import i18n from "../../i18n";
import { canonicalLanguageCode, formatLanguageList } from "../../lib/catalog";

export function modelLanguageLabel(
  model: Pick<ModelInfo, "supported_languages">,
  spokenLanguages: readonly string[],
  uiLanguage: string = i18n.language,
): string {
  const supported = model.supported_languages.map(canonicalLanguageCode);
  if (supported.length === 0) return i18n.t("modelSelector.modelReady");
  const served = [...new Set(spokenLanguages.map(canonicalLanguageCode))].filter((code) => supported.includes(code));
  return formatLanguageList(served.length > 0 ? served : [supported[0]], uiLanguage);
}
