#pragma once
// Spoken-language identification on a language-identification model.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvano.h"
#include "kelvano_binding/error.h"
#include "kelvano_binding/model.h"

namespace kelvano_binding {

struct LangIdCandidate {
  std::string label;
  std::string name;     // "" when the engine has none
  std::int32_t number;  // the record's first field (the engine's rank)
  // The record's last two 32-bit fields, bit for bit (the engine's probability and logit).
  std::array<float, 2> values;
};

struct LangIdResult {
  std::vector<LangIdCandidate> candidates;  // in the engine's order
  float allowed_mass;                       // the result record's figure, unchanged
};

// A session on a model, holding a reference to it; freed with kelvano_langid_session_free.
// Move-only. Runs are serialised with each other and with streams by the model's lock.
class LangIdSession {
 public:
  static EngineResult<LangIdSession> open(const Model& model);

  // 16 kHz samples. `allowed` absent: every label the model knows; present, it must not be
  // empty. Busy while a stream is active on the model.
  EngineResult<LangIdResult> run(std::span<const float> samples,
                                 const std::optional<std::vector<std::string>>& allowed);

  LangIdSession(LangIdSession&& other) noexcept;
  LangIdSession& operator=(LangIdSession&& other) noexcept;
  LangIdSession(const LangIdSession&) = delete;
  LangIdSession& operator=(const LangIdSession&) = delete;
  ~LangIdSession();

 private:
  LangIdSession(Model model, kelvano_langid_session* session)
      : model_(std::move(model)), session_(session) {}

  Model model_;
  kelvano_langid_session* session_;
};

}  // namespace kelvano_binding
