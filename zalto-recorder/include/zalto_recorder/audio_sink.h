#pragma once
// What a recording hands the application: chunks of audio at the asked-for rate, through a
// sink the application supplies, and at the stop the sink back with the recording's outcome.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

// One chunk, valid for the duration of the on_chunk call that receives it.
struct AudioChunk {
  // Interleaved, exactly frames_per_chunk × channels values.
  std::span<const float> samples;
  // Valid frames: frames_per_chunk, fewer only in a recording's last chunk, whose rest is 0.0.
  std::size_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The application's receiver of one recording. Called only on the thread
// "zalto-recorder-delivery", never concurrently, once per chunk in capture order. It may throw
// (that ends the recording) and may close the recorder; stopping from inside is refused.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void on_chunk(const AudioChunk& chunk) = 0;
};

// How a recording ended.
struct EndReason {
  struct Stopped {};
  struct Failed {
    RecorderError error;  // the session's first failure
  };
  struct SinkPanicked {
    std::string text;  // what the sink threw
  };

  std::variant<Stopped, Failed, SinkPanicked> reason;
};

// A completed stop: the sink with everything it gathered, the outcome, and the frames the
// capture ring had no room for during the recording.
struct StopReply {
  std::unique_ptr<AudioSink> sink;
  EndReason end_reason;
  std::uint64_t dropped_frames = 0;
};

// A refused start: the reason, and the sink given back so the caller keeps its recording.
struct StartFailure {
  RecorderError error;
  std::unique_ptr<AudioSink> sink;
};

}  // namespace zalto::recorder
