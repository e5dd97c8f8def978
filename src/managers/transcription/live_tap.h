#pragma once
// The door through which captured audio reaches the live session of a dictation: the stream
// worker owns the session's receiving end, the tap holds its sending end. Safe from any
// thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/error/error.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "managers/transcription/batch.h"

namespace noru {

// The live session's answer to Finish.
struct LiveReply {
  struct NoResult {};  // the recording is transcribed in batch
  struct Abort {
    Error error;
  };
  struct Decoded {
    FinishedStream output;
  };
  std::variant<NoResult, Abort, Decoded> value;
};

struct LiveMessage {
  struct Audio {
    audio::PipelineSamples samples;  // exactly what the recording got
  };
  struct Finish {
    std::uint64_t total_samples = 0;
    Sender<LiveReply> reply;
  };
  struct Cancel {};
  std::variant<Audio, Finish, Cancel> value;
};

// What the tap holds while a session can receive audio.
struct LiveSessionDoor {
  Sender<LiveMessage> sender;
  std::shared_ptr<std::atomic<bool>> stop_requested;  // the worker drops audio while set
};

class LiveAudioTap {
 public:
  // Audio is forwarded only while this is set.
  std::atomic<bool> active{false};

  // Stops forwarding and drops the session's sending end, which closes its channel.
  void close();
  // Stops forwarding and hands out what the tap held.
  std::optional<LiveSessionDoor> take();
  // Puts a new session's door in (dropping one still there); forwarding starts.
  void open(LiveSessionDoor door);
  // Sends a copy of `block` to the session whose door is in, if any; the capture thread never
  // waits for the session.
  void forward(std::span<const float> block);

 private:
  Guarded<std::optional<LiveSessionDoor>> worker_slot_;
};

// Takes the live session's door out of the tap: forwarding stops and the slot is left empty.
inline std::optional<LiveSessionDoor> take_stream_worker_slot(LiveAudioTap& tap) {
  return tap.take();
}

// The recorder's live audio callback: every block it appended to the recording, while the
// tap forwards.
void live_audio_tap(LiveAudioTap& tap, std::span<const float> block);

// Tells the live session, if one is open, to stop, and forgets it; `live_streaming` ends false
// either way. It does not wait for the stream worker: a Cancel gets no reply.
void signal_stream_worker(LiveAudioTap& tap, std::atomic<bool>& live_streaming);

}  // namespace noru
