/*
 * Opens an identification session on a model and turns each run's engine records into owned C++
 * values. A run first copies and checks the labels and the sample count, then takes the model's
 * lock for the stream check, the engine run and the reading of the results. The session keeps its
 * own copy of the model handle, so the model stays loaded for as long as the session needs it.
 */
#include "kelvano_binding/langid.h"

#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/error/error.h"

namespace kelvano_binding {
namespace {

constexpr auto kI32Max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

LangIdCandidate candidate_from(const kelvano_langid_candidate& c) {
  LangIdCandidate out{engine_text(c.label), engine_text(c.name), c.rank, {}};
  static_assert(sizeof(out.values) == sizeof(c.probability) + sizeof(c.logit));
  // Copying the bytes keeps the exact bit pattern, NaN payloads included; probability goes to
  // index 0 and logit to index 1.
  std::memcpy(&out.values[0], &c.probability, sizeof(float));
  std::memcpy(&out.values[1], &c.logit, sizeof(float));
  return out;
}

}  // namespace

EngineResult<LangIdSession> LangIdSession::open(const Model& model) {
  kelvano_langid_session_params params;
  kelvano_langid_session_params_init(&params);
  kelvano_langid_session* raw = nullptr;
  if (const auto status = kelvano_langid_session_init(model.native(), &params, &raw);
      status != KELVANO_OK) {
    // A failed init may still have set the pointer; no LangIdSession exists yet to free it.
    if (raw != nullptr) kelvano_langid_session_free(raw);
    return tl::unexpected(EngineError::from_status(status, "langid session init"));
  }
  return LangIdSession(model, raw);
}

EngineResult<LangIdResult> LangIdSession::run(
    std::span<const float> samples, const std::optional<std::vector<std::string>>& allowed) {
  // labels owns the terminated texts and label_ptrs points into them, so both must stay alive and
  // unchanged until the engine run returns.
  std::vector<std::string> labels;
  std::vector<const char*> label_ptrs;
  if (allowed) {
    if (allowed->empty())
      return tl::unexpected(EngineError(EngineErrorKind::InvalidArgument,
                                        "allowed is empty; pass None for every label"));
    labels.reserve(allowed->size());
    for (const auto& label : *allowed) {
      labels.push_back(NORU_TRY(c_string(label)));
    }
    if (labels.size() > kI32Max)
      return tl::unexpected(EngineError(EngineErrorKind::InvalidArgument, "allowed list too long"));
    // Pointers are taken only once labels is complete, since a reallocation could move short
    // strings and leave earlier pointers dangling.
    for (const auto& l : labels) label_ptrs.push_back(l.c_str());
  }
  // The engine counts samples in 32 bits; a longer block is refused rather than cut short.
  if (samples.size() > kI32Max)
    return tl::unexpected(EngineError(EngineErrorKind::InvalidArgument,
                                      fmt::format("length {} exceeds i32::MAX", samples.size())));

  kelvano_langid_params params;
  kelvano_langid_params_init(&params);
  // Without a list the label fields keep what the init call gave them.
  if (allowed) {
    params.allowed_labels = label_ptrs.data();
    params.n_allowed_labels = static_cast<std::int32_t>(label_ptrs.size());
  }

  // The stream mark is tested under the same lock as the run, so no stream can be marked active
  // between the test and the end of the reading.
  return model_.with_lock([&](ModelState& state) -> EngineResult<LangIdResult> {
    if (state.stream_active)
      return tl::unexpected(
          EngineError(EngineErrorKind::Busy,
                      "a stream is active on this model; finish or drop it before langid run()"));
    if (const auto status = kelvano_langid_run(session_, samples.data(),
                                               static_cast<std::int32_t>(samples.size()), &params);
        status != KELVANO_OK)
      return tl::unexpected(EngineError::from_status(status, "langid run"));
    kelvano_langid_result result;
    kelvano_langid_result_init(&result);
    if (const auto status = kelvano_langid_get_result(session_, &result); status != KELVANO_OK)
      return tl::unexpected(EngineError::from_status(status, "langid result"));
    LangIdResult out{{}, result.allowed_mass};
    // A negative count cast to size_t would ask for a huge reservation; the loop below simply does
    // not run for it.
    if (result.n_candidates > 0)
      out.candidates.reserve(static_cast<std::size_t>(result.n_candidates));
    for (std::int32_t i = 0; i < result.n_candidates; ++i) {
      // A freshly initialised record for each index keeps values from carrying over from the
      // previous candidate.
      kelvano_langid_candidate c;
      kelvano_langid_candidate_init(&c);
      (void)kelvano_langid_get_candidate(session_, i, &c);
      out.candidates.push_back(candidate_from(c));
    }
    return out;
  });
}

// The model is copied, not moved, so the moved-from session still has a valid model handle; its
// null session pointer prevents a second free.
LangIdSession::LangIdSession(LangIdSession&& other) noexcept
    : model_(other.model_), session_(std::exchange(other.session_, nullptr)) {}

LangIdSession& LangIdSession::operator=(LangIdSession&& other) noexcept {
  if (this != &other) {
    // The old session goes first, because replacing model_ may drop the last reference to the
    // model it was opened on.
    if (session_ != nullptr) kelvano_langid_session_free(session_);
    model_ = other.model_;
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

LangIdSession::~LangIdSession() {
  if (session_ != nullptr) kelvano_langid_session_free(session_);
}

}  // namespace kelvano_binding
