#pragma once
// The spoken-language detector: a small language-identification model run in this process on
// the engine's CPU back end. The application sees it through this interface; only programs
// that link an engine binding can load one (`InProcessEngine::load_language_detector`).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace noru::language_detection {

inline constexpr std::string_view kLanguageDetectionTarget = "noru_app_lib::language_detection";
inline constexpr std::string_view kDetectorTarget = "noru_app_lib::language_detection::detector";

struct LanguageCandidate {
  std::string label;
  float probability = 0.0f;
  friend bool operator==(const LanguageCandidate&, const LanguageCandidate&) = default;
};

struct DetectionResult {
  std::vector<LanguageCandidate> candidates;  // in the engine's order
  float allowed_mass = 0.0f;                  // the share of probability on the allowed labels
};

// A loaded detector model with its open session. Used by one thread at a time (the detector
// slot's lock serialises it).
class LoadedLanguageDetector {
 public:
  virtual ~LoadedLanguageDetector() = default;
  // 16 kHz mono samples. `allowed` absent: every label; present, it must not be empty.
  virtual Result<DetectionResult> run(std::span<const float> samples,
                                      const std::optional<std::vector<std::string>>& allowed) = 0;
};

// Loads the detector in `path`. Errors: "Failed to initialize kelvano CPU backend: {}",
// "Failed to load the language detector: {}", "Model is not a language detector: {}".
using LanguageDetectorLoader =
    std::function<Result<std::unique_ptr<LoadedLanguageDetector>>(const std::filesystem::path&)>;

}  // namespace noru::language_detection
