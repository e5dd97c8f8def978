#pragma once
// The end of a dictation session, whatever its outcome.

#include <optional>
#include <utility>

#include "shell/app_handle.h"

namespace noru {

// Held by a dictation task from the start of its pipeline. Dropping it applies the
// immediate-unload policy ("transcription session") and tells the coordinator, when one is
// managed, that the pipeline is free again. Movable, not copyable; a moved-from guard does
// nothing. Any thread.
class TranscriptionSessionGuard {
 public:
  explicit TranscriptionSessionGuard(shell::AppHandle app) : app_(std::move(app)) {}
  ~TranscriptionSessionGuard() { end(); }
  TranscriptionSessionGuard(TranscriptionSessionGuard&& other) noexcept
      : app_(std::exchange(other.app_, std::nullopt)) {}
  // Ends this guard's session first.
  TranscriptionSessionGuard& operator=(TranscriptionSessionGuard&& other) noexcept {
    if (this != &other) {
      end();
      app_ = std::exchange(other.app_, std::nullopt);
    }
    return *this;
  }
  TranscriptionSessionGuard(const TranscriptionSessionGuard&) = delete;
  TranscriptionSessionGuard& operator=(const TranscriptionSessionGuard&) = delete;

 private:
  void end() noexcept;

  std::optional<shell::AppHandle> app_;
};

}  // namespace noru
