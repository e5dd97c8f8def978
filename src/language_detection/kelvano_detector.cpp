/*
 * Turns a language-identification model of the engine into a `LoadedLanguageDetector`. Loading
 * goes through three steps in order, back ends, model, session, and stops at the first that fails
 * with a message naming that step. The detector it returns then passes each run to the session and
 * copies the answer into the program's own types, so engine errors leave here as `ErrorKind` and
 * text.
 */
#include "language_detection/kelvano_detector.h"

#include <utility>

#include "kelvano_binding/langid.h"
#include "kelvano_binding/library.h"

namespace noru::language_detection {
namespace {

using kelvano_binding::EngineError;
using kelvano_binding::EngineErrorKind;

// Bad input, a missing file and everything else are told apart. A kind not listed here, including
// one added to the engine later, falls to `Unavailable`.
ErrorKind error_kind(const EngineError& e) {
  switch (e.kind()) {
    case EngineErrorKind::InvalidArgument:
    case EngineErrorKind::Nul:
    case EngineErrorKind::InputTooLong:
    case EngineErrorKind::InputTooShort:
    case EngineErrorKind::UnsupportedRole: return ErrorKind::InvalidInput;
    case EngineErrorKind::ModelFileNotFound: return ErrorKind::NotFound;
    default: return ErrorKind::Unavailable;
  }
}

// The session holds its model: freeing the detector frees the session, then releases the model.
class KelvanoDetector final : public LoadedLanguageDetector {
 public:
  explicit KelvanoDetector(kelvano_binding::LangIdSession session) : session_(std::move(session)) {}

  Result<DetectionResult> run(std::span<const float> samples,
                              const std::optional<std::vector<std::string>>& allowed) override {
    auto result = session_.run(samples, allowed);
    if (!result) return fail(error_kind(result.error()), result.error().display());
    DetectionResult out{{}, result->allowed_mass};
    out.candidates.reserve(result->candidates.size());
    // The labels are moved out, as `result` is not read again, and the order of the candidates is
    // kept.
    for (auto& candidate : result->candidates)
      out.candidates.push_back({std::move(candidate.label), candidate.values[0]});
    return out;
  }

 private:
  kelvano_binding::LangIdSession session_;
};

}  // namespace

Result<std::unique_ptr<LoadedLanguageDetector>> load_kelvano_detector(
    const std::filesystem::path& path) {
  if (auto started = kelvano_binding::init_backends_once(); !started)
    return fail(ErrorKind::Unavailable, "Failed to initialize kelvano CPU backend: {}",
                started.error());
  kelvano_binding::ModelLoadOptions options;
  options.backend = kelvano_binding::Backend::Cpu;
  auto model = kelvano_binding::Model::load(path, options);
  if (!model)
    return fail(error_kind(model.error()), "Failed to load the language detector: {}",
                model.error().display());
  // A model made for another role can load without error and is refused only here, hence the
  // separate message.
  auto session = kelvano_binding::LangIdSession::open(*model);
  if (!session)
    return fail(error_kind(session.error()), "Model is not a language detector: {}",
                session.error().display());
  return std::make_unique<KelvanoDetector>(std::move(*session));
}

}  // namespace noru::language_detection
