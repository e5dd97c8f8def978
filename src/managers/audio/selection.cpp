// The microphone mode and the input device, channel and AirPods selection.

#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/audio/locks.h"

namespace noru::audio {

MicrophoneMode AudioRecordingManager::mode() { return *hold(mode_); }

std::optional<std::uint16_t> AudioRecordingManager::selected_channel() {
  return *hold(selected_channel_);
}

// The mode is stored last: if the stream cannot be opened, the early return leaves the old mode in
// force. Setting the current mode again changes nothing.
Status AudioRecordingManager::update_mode(MicrophoneMode new_mode) {
  const MicrophoneMode current = mode();
  if (current == MicrophoneMode::OnDemand && new_mode == MicrophoneMode::AlwaysOn) {
    // A new generation makes a pending idle close give up, so it cannot close the stream that is
    // now meant to stay open.
    ++idle_close_generation_;
    NORU_TRY(start_microphone_stream());
  } else if (current == MicrophoneMode::AlwaysOn && new_mode == MicrophoneMode::OnDemand) {
    bool idle = false;
    {
      auto binding = hold(recording_binding_);
      idle = std::holds_alternative<SlotIdle>(*binding);
    }
    // A running recording keeps the stream; its end closes it.
    if (idle) {
      ++idle_close_generation_;
      stop_microphone_stream();
    }
  }
  *hold(mode_) = new_mode;
  return {};
}

Status AudioRecordingManager::change_input_device() {
  // Needed even with the stream closed, so that the next open resolves the device afresh.
  clear_device_cache();
  if (!is_stream_open()) return {};
  ++idle_close_generation_;
  // A running recording ends here and keeps its samples for its stop (close_stream_locked).
  stop_microphone_stream();
  return start_microphone_stream();
}

Status AudioRecordingManager::change_input_channel(std::optional<std::uint16_t> channel) {
  // Held to the end, so no recording can start on the stream while it is closed and reopened.
  auto binding = hold(recording_binding_);
  if (std::holds_alternative<SlotRecording>(*binding))
    return tl::unexpected(
        Error{ErrorKind::Unavailable, "Cannot change the input channel while recording"});
  const bool was_open = is_stream_open();
  if (was_open) {
    ++idle_close_generation_;
    stop_microphone_stream();
  }
  // Swapped between close and reopen, because the open reads the selected channel. If the reopen
  // fails, the old channel is put back, but the stream stays closed.
  const auto previous = std::exchange(*hold(selected_channel_), channel);
  if (was_open) {
    if (auto reopened = start_microphone_stream(); !reopened) {
      *hold(selected_channel_) = previous;
      return reopened;
    }
  }
  return {};
}

Status AudioRecordingManager::change_airpods_mode(bool enabled) {
  auto binding = hold(recording_binding_);
  if (std::holds_alternative<SlotRecording>(*binding))
    return tl::unexpected(
        Error{ErrorKind::Unavailable, "Cannot change AirPods mode while recording"});
  if (!is_stream_open()) {
    airpods_mode_.store(enabled);
    return {};
  }
  ++idle_close_generation_;
  stop_microphone_stream();
  // Same pattern as for the channel: the open reads the flag, and a failed reopen restores the old
  // value.
  const bool previous = airpods_mode_.exchange(enabled);
  if (auto reopened = start_microphone_stream(); !reopened) {
    airpods_mode_.store(previous);
    return reopened;
  }
  return {};
}

}  // namespace noru::audio
