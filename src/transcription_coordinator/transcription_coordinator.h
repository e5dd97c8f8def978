#pragma once
// The sending end of the coordinator thread's input channel, as managed state. The thread
// that decides what each press does comes with the dictation pipeline; until then the channel
// is whatever the creator hands in.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "settings/enums.h"

namespace noru {

inline constexpr const char* kCoordinatorTarget = "noru_app_lib::transcription_coordinator";

// A key or command-line input for the coordinator.
struct CoordinatorInput {
  std::string binding_id;  // "transcribe" or "transcribe_with_post_process"
  std::string shortcut;    // the chord that fired, or "CLI"
  std::chrono::milliseconds hold_threshold{0};
  Clock::time_point sent_at;
  bool pressed = false;
  ShortcutActivation activation = ShortcutActivation::Toggle;
  bool from_command_line = false;
  friend bool operator==(const CoordinatorInput&, const CoordinatorInput&) = default;
};

// Safe from any thread: the channel takes many senders.
class TranscriptionCoordinator {
 public:
  // Delivers one input to the coordinator thread; false once that thread has ended.
  using Channel = std::function<bool(CoordinatorInput)>;

  TranscriptionCoordinator(Clock& clock, Channel channel)
      : clock_(clock), channel_(std::move(channel)) {}

  // Stamps the input with the current time and sends it; a closed channel drops it with a
  // warning.
  void send_input(std::string_view binding_id, std::string_view shortcut, bool pressed,
                  ShortcutActivation activation, std::chrono::milliseconds hold_threshold,
                  bool from_command_line) const;

 private:
  Clock& clock_;
  Channel channel_;
};

}  // namespace noru
