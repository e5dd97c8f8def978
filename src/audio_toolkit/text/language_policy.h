#pragma once
// The language decision before a transcription (`plan`) and what the language picker shows
// (`resolve_language_status`), derived from the same decision so the two cannot disagree.
// Pure functions over plain values: safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/format/record.h"
#include "language_detection/language_source.h"
#include "settings/enums.h"

namespace noru {

struct AppSettings;

// What the decision needs to know of the model.
struct ModelLanguageFacts {
  std::vector<std::string> languages;  // catalog order; empty when the model is not known
  bool can_detect = false;             // the model detects the language itself
  bool streaming = false;
};

// The choice for Auto.
struct AutoChoice {
  struct ModelDetects {
    friend bool operator==(const ModelDetects&, const ModelDetects&) = default;
  };
  struct One {
    std::string language;
    friend bool operator==(const One&, const One&) = default;
  };
  // Parallel lists: the model's spelling of each language and its detector label.
  struct Detect {
    std::vector<std::string> languages;
    std::vector<std::string> labels;
    friend bool operator==(const Detect&, const Detect&) = default;
  };
  struct Undetectable {
    std::vector<std::string> matched;
    std::vector<std::string> without_label;
    friend bool operator==(const Undetectable&, const Undetectable&) = default;
  };
  struct NoMatch {
    friend bool operator==(const NoMatch&, const NoMatch&) = default;
  };
  std::variant<ModelDetects, One, Detect, Undetectable, NoMatch> value;
  friend bool operator==(const AutoChoice&, const AutoChoice&) = default;
};

struct LanguagePlan {
  // Send no language: the model decides.
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  struct Fixed {
    std::string language;
    LanguageSource source = LanguageSource::Selected;
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Detect {
    std::vector<std::string> languages;  // the model's spellings of the person's languages
    std::vector<std::string> labels;     // the detector label of each, same order
    bool model_detects = false;          // the model could detect by itself (mode `always`)
    friend bool operator==(const Detect&, const Detect&) = default;
  };
  std::variant<Auto, Fixed, Detect> value;
  friend bool operator==(const LanguagePlan&, const LanguagePlan&) = default;
};

// Why Auto cannot work for this model and these languages.
struct AutoUnavailableReason {
  struct OneLanguage {
    friend bool operator==(const OneLanguage&, const OneLanguage&) = default;
  };
  struct Undetectable {
    std::vector<std::string> languages;
    friend bool operator==(const Undetectable&, const Undetectable&) = default;
  };
  struct NoMatch {
    friend bool operator==(const NoMatch&, const NoMatch&) = default;
  };
  std::variant<OneLanguage, Undetectable, NoMatch> value;
  friend bool operator==(const AutoUnavailableReason&, const AutoUnavailableReason&) = default;
};
constexpr auto describe(const AutoUnavailableReason::Undetectable*) {
  using U = AutoUnavailableReason::Undetectable;
  return format::record("Undetectable", format::field("languages", &U::languages));
}
constexpr auto describe(const AutoUnavailableReason*) {
  using format::Shape;
  return format::tagged("AutoUnavailableReason", &AutoUnavailableReason::value,
                        std::array<std::string_view, 3>{"one_language", "undetectable", "no_match"},
                        std::array{Shape::Unit, Shape::Struct, Shape::Unit})
      .internally_tagged("kind")
      .documented("", {" Only one of their languages (or only one at all) fits the model.",
                       " The detector can't identify these spoken languages.",
                       " None of their languages fit the model."});
}

// What the language picker shows; its JSON is tagged by "kind".
struct LanguageStatus {
  struct Selected {
    std::string language;
    friend bool operator==(const Selected&, const Selected&) = default;
  };
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  struct DetectorMissing {
    std::string fallback;
    friend bool operator==(const DetectorMissing&, const DetectorMissing&) = default;
  };
  struct AutoUnavailable {
    std::string language;
    AutoUnavailableReason reason;
    friend bool operator==(const AutoUnavailable&, const AutoUnavailable&) = default;
  };
  std::variant<Selected, Auto, DetectorMissing, AutoUnavailable> value;
  friend bool operator==(const LanguageStatus&, const LanguageStatus&) = default;
};
constexpr auto describe(const LanguageStatus::Selected*) {
  return format::record("Selected", format::field("language", &LanguageStatus::Selected::language));
}
constexpr auto describe(const LanguageStatus::DetectorMissing*) {
  return format::record("DetectorMissing",
                        format::field("fallback", &LanguageStatus::DetectorMissing::fallback));
}
constexpr auto describe(const LanguageStatus::AutoUnavailable*) {
  using A = LanguageStatus::AutoUnavailable;
  return format::record("AutoUnavailable", format::field("language", &A::language),
                        format::field("reason", &A::reason));
}
constexpr auto describe(const LanguageStatus*) {
  using format::Shape;
  return format::tagged("LanguageStatus", &LanguageStatus::value,
                        std::array<std::string_view, 4>{"selected", "auto", "detector_missing",
                                                        "auto_unavailable"},
                        std::array{Shape::Struct, Shape::Unit, Shape::Struct, Shape::Struct})
      .internally_tagged("kind")
      .documented(
          " What the language picker shows: the language a transcription will run in,\n"
          " or Auto when it's decided per transcription. Derived from [`plan`], so it\n"
          " can't disagree with what transcription does.",
          {" The language they picked.",
           " Decided per transcription: the model's own detection, or Noru's.",
           " Auto needs Noru's detector, which isn't downloaded; `fallback` (the\n"
           " first preferred language) is used until it is.",
           " Auto can't work here; `language` is used instead."});
}

// The text up to the first '-' or '_' (all of it when neither occurs).
std::string_view primary_subtag(std::string_view code);
// The primary subtag with "no", "tl", "iw" and "jw" read as "nb", "fil", "he" and "jv".
std::string_view canonical_primary_subtag(std::string_view code);

// The entry of `list` for `code`, as the list spells it.
std::optional<std::string> find_language(std::string_view code,
                                         const std::vector<std::string>& list);
std::string fallback_language(const std::vector<std::string>& spoken,
                              const std::vector<std::string>& model_languages);
AutoChoice auto_policy(const ModelLanguageFacts& facts, const std::vector<std::string>& spoken,
                       const std::vector<std::string>& detector_labels);
LanguagePlan plan(std::string_view selected_language, const std::vector<std::string>& spoken,
                  const ModelLanguageFacts& facts, LanguageDetectionMode mode,
                  const std::vector<std::string>& detector_labels);

// `facts` are empty for a model the registry does not know.
LanguageStatus resolve_language_status(const AppSettings& settings, const ModelLanguageFacts& facts,
                                       const std::vector<std::string>& detector_labels,
                                       bool detector_downloaded);

std::string language_status_json(const LanguageStatus& status);

}  // namespace noru
