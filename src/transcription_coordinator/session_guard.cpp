/*
 * Ends a dictation session. The unload check runs before the coordinator hears that the pipeline
 * is free, so a remembered press starts after it.
 */
#include "transcription_coordinator/session_guard.h"

#include "managers/transcription/transcription_manager.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace noru {

void TranscriptionSessionGuard::end() noexcept {
  if (!app_) return;
  // Emptying app_ first makes a repeated end() do nothing.
  const shell::AppHandle app = std::move(*std::exchange(app_, std::nullopt));
  if (auto* transcription = app.try_state<TranscriptionManager>())
    transcription->maybe_unload_immediately("transcription session");
  if (auto* coordinator = app.try_state<TranscriptionCoordinator>())
    coordinator->notify_processing_finished();
}

}  // namespace noru
