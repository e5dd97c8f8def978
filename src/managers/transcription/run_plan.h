#pragma once
// The concrete parameters of one recording's engine passes, built from the language the
// policy settled (or detection found), and the speech that spoken-language detection looks
// at. Pure apart from their log lines; safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/vad/vad.h"
#include "core/error/error.h"
#include "engine_supervisor/protocol/records.h"
#include "language_detection/language_source.h"
#include "settings/settings.h"

namespace noru {

// The run options every engine pass of one recording uses, and its language.
struct RunPlan {
  engine_supervisor::protocol::RunOptions run_options;
  // The loaded model's languages: the allow-list of the text-based identification.
  std::vector<std::string> candidate_languages;
  std::optional<std::string> resolved_language;
  LanguageSource language_source = LanguageSource::Model;
  std::optional<std::string> run_language;  // the one sent as the options' language
  bool translate_to_english = false;

  friend bool operator==(const RunPlan&, const RunPlan&) = default;
};

// A language the policy or the detector settled on; none leaves it to the model.
struct SettledLanguage {
  std::optional<std::string> language;
  LanguageSource source = LanguageSource::Model;
};

// What a `Detect` plan falls back to when detection gives nothing, and the note its log lines
// end with: no language when there are no `languages` or the model detects by itself,
// otherwise the first of them; source `Fallback` either way.
struct DetectionFallback {
  SettledLanguage settled;
  std::string note;
};
DetectionFallback detection_fallback(const std::vector<std::string>& languages, bool model_detects);

// Less speech than this (0.5 s at 16 kHz) is not worth a detection.
inline constexpr std::size_t kMinDetectionSpeechSamples = 8000;

// Pushes the whole frames of `samples` through `detector`, keeping the samples of its speech
// results, until at least `window` are kept; answers the first `window` of them. A detector
// that failed to build or fails on a frame gives no speech (logged as a warning).
std::vector<float> gather_detection_speech(
    Result<std::unique_ptr<vad::VoiceActivityDetector>> detector, std::span<const float> samples,
    std::uint64_t window);

// The plan of a model described by `loaded`: the settled language is sent only when the model
// lists it exactly (else dropped, with a warning when detection or a fallback chose it), and
// translation into English happens when asked for, supported and not already English.
RunPlan build_run_plan(const engine_supervisor::protocol::LoadedInfo& loaded,
                       const AppSettings& settings, const SettledLanguage& settled);

}  // namespace noru
