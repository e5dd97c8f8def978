#pragma once
// The paste of a dictation's final text into the focused application, on the thread "paste".

#include <cstdint>
#include <string>

#include "core/clock/clock.h"
#include "shell/app_handle.h"

namespace noru {

namespace audio {
class AudioRecordingManager;
}

struct PasteRequest {
  shell::AppHandle app;
  std::string text;  // never empty
  bool post_process_failed = false;
  const audio::AudioRecordingManager* recorder = nullptr;  // managed: outlives the paste
  std::uint64_t captured_generation = 0;  // its cancel_generation when the dictation stopped
  std::uint64_t dictation_counter = 0;    // dictation_counter when the paste thread started
  std::uint64_t sample_count = 0;         // 16 kHz samples of the recording
  Clock::time_point stop_instant{};
  Clock::time_point requested_instant{};
};

// The body of the thread "paste": pastes with the configured method, reports how it went and
// emits "transcription-complete-event". Never fails to its caller.
void paste_transcription(PasteRequest request);

}  // namespace noru
