/*
 * Reduces a model record to the language facts the policy needs and passes them on to the policy's
 * own overload.
 */
#include "managers/transcription/language_status.h"

#include "managers/model/model_info.h"

namespace noru {

LanguageStatus resolve_language_status(const AppSettings& settings, const ModelInfo* model,
                                       const std::vector<std::string>& detector_labels,
                                       bool detector_downloaded) {
  // With a null model the facts keep their defaults, and the policy still answers from the
  // settings and detector arguments.
  ModelLanguageFacts facts;
  if (model) {
    facts.languages = model->supported_languages;
    facts.can_detect = model->supports_language_detection;
    facts.streaming = model->supports_streaming;
  }
  return resolve_language_status(settings, facts, detector_labels, detector_downloaded);
}

}  // namespace noru
