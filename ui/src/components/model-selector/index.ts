export { ModelSelector } from "./ModelSelector";
export { modelLanguageLabel } from "./modelLanguageLabel";
