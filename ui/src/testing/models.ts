// A model record as the core lists it, for the tests; `extra` overrides any field.
import type { ModelInfo } from "../bindings";

export const modelInfo = (id: string, extra: Partial<ModelInfo> = {}): ModelInfo => ({
  id,
  name: id,
  description: "",
  filename: `${id}.gguf`,
  source: "Local",
  size_mb: 640,
  is_downloaded: false,
  is_downloading: false,
  partial_size: 0,
  accuracy_score: 0.5,
  speed_score: 0.5,
  supports_translation: false,
  is_recommended: false,
  supported_languages: ["en"],
  supports_language_selection: false,
  is_custom: false,
  supports_streaming: false,
  supports_language_detection: false,
  ...extra,
});
