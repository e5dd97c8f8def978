/*
 * Builds the engine's run parameter record from the caller's RunOptions and keeps alive everything
 * the record points to. from_options starts from the engine's defaults, copies plain values over
 * them, and stores each text in Owned before putting its pointer in the record. A text that can't
 * be a C string, or a vocabulary too long for the engine's count type, ends the build with an
 * error and no RunParams. The record is then read through get() for as long as the RunParams
 * lives.
 */
#include "kelvano_binding/run.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error/error.h"

namespace kelvano_binding {

// Strings sit in unique_ptr'd storage so that the engine record's pointers survive a move.
struct RunParams::Owned {
  kelvano_run_params params{};
  kelvano_whisper_run_ext whisper{};
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;
  std::optional<std::string> initial_prompt;
  std::vector<std::string> vocabulary;
  // Points into the strings of `vocabulary`, entry by entry, so that vector must not change once
  // this one is filled.
  std::vector<const char*> vocabulary_ptrs;
};

namespace {

// A present text as a C string in `slot`; Nul when it holds a NUL byte.
EngineResult<const char*> keep_text(const std::optional<std::string>& text,
                                    std::optional<std::string>& slot) {
  // An absent text gives a null pointer and leaves the slot untouched, while a present but empty
  // text gives a pointer to "".
  if (!text) return nullptr;
  slot = NORU_TRY(c_string(*text));
  // The pointer is into the slot, not into the caller's options, so it stays good only while the
  // slot keeps this string.
  return slot->c_str();
}

// Only values that are set overwrite the record, so it must already hold the engine's defaults. A
// temperature of 0 that is set is still written, because the test is for presence and not for a
// nonzero value.
void apply_whisper(const WhisperRunOptions& w, kelvano_whisper_run_ext& e) {
  if (w.condition_on_prev_tokens) e.condition_on_prev_tokens = *w.condition_on_prev_tokens ? 1 : 0;
  if (w.temperature) e.temperature = *w.temperature;
  if (w.temperature_inc) e.temperature_inc = *w.temperature_inc;
  if (w.compression_ratio_thold) e.compression_ratio_thold = *w.compression_ratio_thold;
  if (w.logprob_thold) e.logprob_thold = *w.logprob_thold;
  if (w.no_speech_thold) e.no_speech_thold = *w.no_speech_thold;
  if (w.max_prev_context_tokens) e.max_prev_context_tokens = *w.max_prev_context_tokens;
  if (w.seed) e.seed = *w.seed;
  if (w.max_initial_timestamp) e.max_initial_timestamp = *w.max_initial_timestamp;
}

}  // namespace

EngineResult<RunParams> RunParams::from_options(const RunOptions& options) {
  auto owned = std::make_unique<Owned>();
  auto& p = owned->params;
  // Has to run before the assignments below, since it fills in the whole record and would wipe
  // them.
  kelvano_run_params_init(&p);
  p.task = static_cast<std::int32_t>(options.task);
  p.timestamps = static_cast<std::int32_t>(options.timestamps);
  p.pnc = static_cast<std::int32_t>(options.pnc);
  p.itn = static_cast<std::int32_t>(options.itn);
  p.diarize = static_cast<std::int32_t>(options.diarize);
  p.keep_special_tags = options.keep_special_tags ? 1 : 0;
  p.spec_k_drafts = options.spec_k_drafts;

  p.language = NORU_TRY(keep_text(options.language, owned->language));
  p.target_language = NORU_TRY(keep_text(options.target_language, owned->target_language));

  if (options.family) {
    // std::get throws std::bad_variant_access when the family holds another alternative, so a new
    // family needs its own branch here.
    const auto& whisper = std::get<WhisperRunOptions>(options.family->value);
    kelvano_whisper_run_ext_init(&owned->whisper);
    owned->whisper.initial_prompt =
        NORU_TRY(keep_text(whisper.initial_prompt, owned->initial_prompt));
    apply_whisper(whisper, owned->whisper);
    // The engine gets the address of the header inside the heap-held extension. Without a family,
    // ext keeps the value that init gave it.
    p.ext = &owned->whisper.header;
  }

  owned->vocabulary.reserve(options.vocabulary.size());
  for (const auto& entry : options.vocabulary) {
    owned->vocabulary.push_back(NORU_TRY(c_string(entry)));
  }
  // The engine counts entries in a std::int32_t, so the size is checked before the narrowing cast
  // further down.
  if (owned->vocabulary.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return tl::unexpected(
        EngineError(EngineErrorKind::InvalidArgument,
                    fmt::format("length {} exceeds i32::MAX", owned->vocabulary.size())));
  owned->vocabulary_ptrs.reserve(owned->vocabulary.size());
  // Pointers are taken in a second pass, when no more strings will be added: a growing vector may
  // move its strings, and a short string's characters can move with it.
  for (const auto& v : owned->vocabulary) owned->vocabulary_ptrs.push_back(v.c_str());
  // With no entries, both vocabulary fields keep their defaults from init.
  if (!owned->vocabulary_ptrs.empty()) {
    p.vocabulary = owned->vocabulary_ptrs.data();
    p.n_vocabulary = static_cast<std::int32_t>(owned->vocabulary_ptrs.size());
  }

  p.prompt = NORU_TRY(keep_text(options.prompt, owned->prompt));
  p.prefix = NORU_TRY(keep_text(options.prefix, owned->prefix));
  return RunParams(std::move(owned));
}

RunParams::RunParams(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
RunParams::RunParams(RunParams&&) noexcept = default;
RunParams& RunParams::operator=(RunParams&&) noexcept = default;
// The special members are defined here because unique_ptr can only delete an Owned where its full
// definition is visible.
RunParams::~RunParams() = default;

// The pointer belongs to this object and carries over to the target of a move. It must not be
// asked of a moved-from RunParams, whose owned_ is null.
const kelvano_run_params* RunParams::get() const { return &owned_->params; }

}  // namespace kelvano_binding
