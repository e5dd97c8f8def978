#pragma once
// What the language picker shows for a model of the registry: the language policy's status
// over the facts the model's record gives. A pure function: safe from any thread.

#include <string>
#include <vector>

#include "audio_toolkit/text/language_policy.h"

namespace noru {

struct AppSettings;
struct ModelInfo;

// `model` is none for a model the registry does not know.
LanguageStatus resolve_language_status(const AppSettings& settings, const ModelInfo* model,
                                       const std::vector<std::string>& detector_labels,
                                       bool detector_downloaded);

}  // namespace noru
