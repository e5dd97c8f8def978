#pragma once
// The spoken-language detector over the engine binding. Only programs that link a binding
// carry its definition (the detectors' library); the application reaches it through
// `InProcessEngine::load_language_detector`.

#include <filesystem>
#include <memory>

#include "core/error/error.h"
#include "language_detection/language_detector.h"

namespace noru::language_detection {

// Starts the engine's back ends (once per process), loads the model in `path` on the CPU and
// opens a language-identification session on it. A `LanguageDetectorLoader`.
Result<std::unique_ptr<LoadedLanguageDetector>> load_kelvano_detector(
    const std::filesystem::path& path);

}  // namespace noru::language_detection
