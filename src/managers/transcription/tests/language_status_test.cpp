/*
 * Checks how the selected language, the spoken languages, the model's abilities and the presence
 * of a language detector combine into one status. Most cases compare the exact JSON, so the key
 * order and the spelling of the kinds are fixed here too. The last test compares the status value
 * itself for the detection mode Always.
 */
#include "managers/transcription/language_status.h"

#include <gtest/gtest.h>

#include "managers/model/model_info.h"
#include "settings/settings.h"

namespace noru {
namespace {

using Codes = std::vector<std::string>;

// In model, an empty optional stands for an unknown model. In detector, the flag says whether the
// language detector is available.
struct StatusCase {
  const char* name;
  std::string selected;
  Codes spoken;
  std::optional<ModelInfo> model;
  bool detector;
  std::string json;
};

// By default the model cannot detect a language itself, so "auto" then depends on the separate
// detector.
ModelInfo model_with(Codes languages, bool detects = false) {
  ModelInfo info;
  info.supported_languages = std::move(languages);
  info.supports_language_detection = detects;
  return info;
}

TEST(LanguagePolicy, StatusCasesAndTheirJson) {
  // The languages the detector can name. French is missing on purpose: spoken "fr" with a model
  // that supports it gives "undetectable" and lists "fr" as the cause.
  const Codes labels{"en", "de"};
  const std::vector<StatusCase> cases{
      {"one-language model",
       "auto",
       {},
       model_with({"en"}),
       true,
       R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"one_language"}})"},
      {"detect with the detector",
       "auto",
       {"en", "de"},
       model_with({"en", "de", "fr"}),
       true,
       R"({"kind":"auto"})"},
      {"detect without the detector",
       "auto",
       {"en", "de"},
       model_with({"en", "de", "fr"}),
       false,
       R"({"kind":"detector_missing","fallback":"en"})"},
      {"model detects itself",
       "auto",
       {"en", "de"},
       model_with({"en", "de"}, true),
       false,
       R"({"kind":"auto"})"},
      {"no match",
       "auto",
       {"ja"},
       model_with({"de", "en"}),
       true,
       R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"no_match"}})"},
      {"undetectable",
       "auto",
       {"fr", "en", "de"},
       model_with({"en", "de", "fr"}),
       true,
       R"({"kind":"auto_unavailable","language":"fr","reason":{"kind":"undetectable",)"
       R"("languages":["fr"]}})"},
      {"picked and found",
       "de",
       {},
       model_with({"en", "de-DE"}),
       false,
       R"({"kind":"selected","language":"de-DE"})"},
      {"picked for an unknown model",
       "de",
       {},
       std::nullopt,
       false,
       R"({"kind":"selected","language":"de"})"},
      {"auto for an unknown model", "auto", {}, std::nullopt, false, R"({"kind":"auto"})"},
      {"picked but not listed, one spoken language",
       "ja",
       {"de"},
       model_with({"en", "de"}),
       true,
       R"({"kind":"auto_unavailable","language":"de","reason":{"kind":"one_language"}})"},
  };
  // Two fallbacks are easy to misread. With no match the model lists "de" first, yet the status
  // names "en". A picked "ja" that the model lacks is not reported as selected; the single spoken
  // language "de" takes its place.
  for (const StatusCase& c : cases) {
    AppSettings settings;
    settings.selected_language = c.selected;
    settings.spoken_languages = c.spoken;
    // An unknown model is passed as a null pointer, and the picked language is then reported as it
    // stands.
    const ModelInfo* model = c.model ? &*c.model : nullptr;
    EXPECT_EQ(language_status_json(resolve_language_status(settings, model, labels, c.detector)),
              c.json)
        << c.name;
  }
}

// The missing detector does no harm here because the model detects languages itself; the status
// stays Auto and does not become a missing detector.
TEST(LanguagePolicy, AlwaysModeDetectPlanIsAutoWithoutTheDetector) {
  AppSettings settings;
  settings.spoken_languages = {"en", "de"};
  settings.language_detection = LanguageDetectionMode::Always;
  const ModelInfo model = model_with({"en", "de"}, true);
  EXPECT_EQ(resolve_language_status(settings, &model, {"en", "de"}, false),
            LanguageStatus{LanguageStatus::Auto{}});
}

}  // namespace
}  // namespace noru
