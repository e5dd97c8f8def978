#pragma once
// How a transcript's language was chosen. Its texts are what history.db and the web UI hold.

#include <array>
#include <optional>
#include <string_view>

#include "core/format/record.h"

namespace noru {

enum class LanguageSource {
  Selected,  // the person picked it, or it is the only one of their languages the model has
  Model,     // the model decided: its own detection, or its only language
  Detected,  // the program's own language detector picked it
  Fallback,  // picked without detecting (too little speech, detection failed or unavailable)
};

inline constexpr std::array<std::string_view, 4> kLanguageSourceTexts = {"selected", "model",
                                                                         "detected", "fallback"};

constexpr auto describe_enum(const LanguageSource*) {
  return format::enumeration("LanguageSource", kLanguageSourceTexts)
      .documented(" How a transcription's language was chosen.",
                  {" The person picked it, or it is the only language of theirs the model\n"
                   " supports.",
                   " The model decides: its own detection, or its only language.",
                   " Noru's detector picked it.",
                   " Noru had to pick without detecting (too little speech, detection\n"
                   " failed or unavailable, or Auto can't work for these languages)."});
}

constexpr std::string_view to_text(LanguageSource source) {
  return kLanguageSourceTexts[static_cast<std::size_t>(source)];
}

// Exact, case-sensitive; any other text gives none.
constexpr std::optional<LanguageSource> language_source_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kLanguageSourceTexts.size(); ++i)
    if (kLanguageSourceTexts[i] == text) return static_cast<LanguageSource>(i);
  return std::nullopt;
}

}  // namespace noru
