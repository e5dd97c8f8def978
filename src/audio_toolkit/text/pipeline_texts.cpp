/*
 * Builds the pipeline's fixed errors and answers white-space and script questions with two regular
 * expressions. Each expression is compiled on first use into a function-local static, whose
 * initialisation C++ makes thread-safe, and is then shared by later calls.
 */
#include "audio_toolkit/text/pipeline_texts.h"

#include <fmt/format.h>

#include "audio_toolkit/text/text_regex.h"
#include "core/log/log.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

// Logged under the transcription target, where these lines have always appeared.
constexpr std::string_view kTarget = "noru_app_lib::managers::transcription";

// Both patterns are fixed, so a compilation failure is a broken build, not a runtime case.
TextRegex compile_fixed(std::string_view pattern) {
  // The dereference below relies on log::fatal not returning.
  auto compiled = TextRegex::compile(pattern, {.is_caseless = false, .use_jit = true});
  if (!compiled) log::fatal(kTarget, fmt::format("fixed pattern: {}", compiled.error().message));
  return std::move(*compiled);
}

const TextRegex& white_space_runs() {
  // A lone tab or newline is too short to match and stays as it is: "a  b\tc" with " " gives "a
  // b\tc".
  static const TextRegex pattern = compile_fixed(R"(\s{2,})");
  return pattern;
}

const TextRegex& spaceless_script_character() {
  // The two literals join into one bracketed class, so a further script must go inside the
  // brackets.
  static const TextRegex pattern = compile_fixed(
      R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Bopomofo}\p{Thai}\p{Lao}\p{Khmer}\p{Myanmar})"
      R"(\x{3000}-\x{303f}\x{ff00}-\x{ffef}])");
  return pattern;
}

}  // namespace

Error model_not_downloaded_error() {
  return Error{ErrorKind::NotFound, "Model not downloaded", {}};
}

// The recorded text is a format argument, so braces in it are not read as placeholders.
Error cpu_backend_failed_error(std::string_view recorded) {
  return Error{ErrorKind::Unavailable,
               fmt::format("Failed to initialize kelvano CPU backend: {}", recorded),
               {}};
}

Error language_detector_load_error(std::string_view engine_error) {
  return Error{ErrorKind::Unavailable,
               fmt::format("Failed to load the language detector: {}", engine_error),
               {}};
}

// InvalidInput separates a wrong kind of model from one that failed to load, which is Unavailable.
Error not_a_language_detector_error(std::string_view engine_error) {
  return Error{ErrorKind::InvalidInput,
               fmt::format("Model is not a language detector: {}", engine_error),
               {}};
}

std::string replace_white_space_runs(std::string_view text, std::string_view replacement) {
  return white_space_runs().replace_all(text, replacement);
}

// Goes through UTF-8 to use the same pattern as the whole-text check, so both agree on what
// counts.
bool is_spaceless_script_character(char32_t code_point) {
  std::string one;
  utf::append_utf8(one, code_point);
  return spaceless_script_character().find(one).has_value();
}

bool contains_spaceless_script_character(std::string_view text) {
  return spaceless_script_character().find(text).has_value();
}

}  // namespace noru
