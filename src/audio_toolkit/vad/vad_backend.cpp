/*
 * Builds the chosen detector: Earshot directly, anything else as Silero from a resolved model
 * path.
 */
#include "audio_toolkit/vad/vad_backend.h"

#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"

namespace noru::vad {

Result<std::unique_ptr<VadBackendDetector>> create_vad_backend(VadBackend backend,
                                                               const shell::AppHandle& app) {
  if (backend == VadBackend::Earshot) return std::make_unique<EarshotVad>();
  auto path = app.resolve_resource(kSileroModelPath);
  // Keeps the original error kind, so callers can still branch on it; only the text changes.
  if (!path) return fail(path.error().kind, "Failed to resolve VAD path: {}", path.error().message);
  return NORU_TRY(SileroVad::open(*path));
}

}  // namespace noru::vad
