#include "transcription_coordinator/transcription_coordinator.h"

#include "core/log/log.h"

namespace noru {

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view shortcut,
                                          bool pressed, ShortcutActivation activation,
                                          std::chrono::milliseconds hold_threshold,
                                          bool from_command_line) const {
  CoordinatorInput input{std::string(binding_id),
                         std::string(shortcut),
                         hold_threshold,
                         clock_.now(),
                         pressed,
                         activation,
                         from_command_line};
  if (!channel_(std::move(input)))
    NORU_WARN(kCoordinatorTarget, "Transcription coordinator channel closed");
}

}  // namespace noru
