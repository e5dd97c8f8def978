#pragma once
// The pipeline's fixed failure texts (the voice-activity builder's are in
// audio_toolkit/vad/vad_backend.h) and its two fixed patterns, compiled once per process.
// Safe from any thread.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace noru {

// "Model not downloaded": the model is in the registry but its file is not on disk.
Error model_not_downloaded_error();
// "Failed to initialize kelvano CPU backend: {}" with the failure recorded at start-up.
Error cpu_backend_failed_error(std::string_view recorded);
// "Failed to load the language detector: {}" with the engine's text.
Error language_detector_load_error(std::string_view engine_error);
// "Model is not a language detector: {}" with the engine's text.
Error not_a_language_detector_error(std::string_view engine_error);
// The start of the warning logged when a detection gives up on one of the two above.
inline constexpr std::string_view kLanguageDetectionFailedPrefix = "Language detection failed: ";

// Every run of two or more white-space characters replaced by `replacement`.
std::string replace_white_space_runs(std::string_view text, std::string_view replacement);

// Whether `code_point` is Han, Hiragana, Katakana, Bopomofo, Thai, Lao, Khmer or Myanmar, CJK
// symbols and punctuation (U+3000-U+303F) or a half- or full-width form (U+FF00-U+FFEF): the
// scripts whose chunk texts join without a space.
bool is_spaceless_script_character(char32_t code_point);
// Whether `text` holds such a character.
bool contains_spaceless_script_character(std::string_view text);

}  // namespace noru
