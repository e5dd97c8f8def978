#pragma once
// The "transcribe-engine" thread: every engine command of the process, one at a time, against
// the one worker that EngineWorkerState keeps. Batch runs retry once after a worker failure
// (with the fall-back from GPU to CPU); live streams are started, fed, finalised and dropped
// here, and their update callback runs on this thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/error/error.h"
#include "core/sync/channel.h"
#include "engine_supervisor/protocol/records.h"
#include "engine_supervisor/worker_state.h"

namespace noru::engine_supervisor {

// How a transcription or a stream ends when it gives no result, from here up to the dictation:
// kind Cancelled when its generation went stale or it was cancelled in flight (one value,
// `transcription_cancelled()`), else a failure with the worker's text.
Error transcription_cancelled();
// A cancelled request stays cancelled; every other failure keeps the worker error's text, as
// Unavailable when no worker answered (it could not start, crashed or timed out) and Internal
// when the worker refused or its back end failed.
Error engine_request_error(const WorkerError& error);

// The result of a finalised stream, the time the finalisation took and the stream's last
// position.
struct StreamFinal {
  protocol::StreamText text;
  std::optional<std::string> language;
  std::chrono::nanoseconds elapsed{0};
  protocol::StreamUpdate update;
};

template <class T>
using EngineReply = Result<T>;

// One message to the engine thread. Each command with a reply carries the sender of its own
// one-use channel: the engine sends at most once and then drops it, so a caller whose reply
// channel disconnects without a value knows the engine is gone. Audio is mono at 16 kHz.
struct EngineCommand {
  struct Load {
    LoadSpec model;
    Sender<Result<protocol::LoadedInfo>> reply;
  };
  struct Unload {
    Sender<Unit> reply;
  };
  struct Transcribe {
    Sender<EngineReply<protocol::Transcript>> reply;
    std::vector<float> samples;
    protocol::RunOptions options;
    std::uint64_t generation = 0;
  };
  struct StreamStart {
    Sender<EngineReply<void>> reply;
    protocol::RunOptions run;
    protocol::StreamOptions stream;
    std::shared_ptr<StreamHandle> handle;
    StreamCallback callback;
    std::uint64_t stream_id = 0;
    std::uint64_t generation = 0;
    std::int64_t pending_ms = 0;
  };
  struct StreamFeed {
    std::uint64_t stream_id = 0;
    std::vector<float> samples;
  };
  // A failure is Internal with an empty text.
  struct StreamFinalize {
    Sender<EngineReply<StreamFinal>> reply;
    bool want_language = false;
    std::uint64_t stream_id = 0;
    std::uint64_t generation = 0;
  };
  struct StreamCancel {
    std::uint64_t stream_id = 0;
  };
  std::variant<Load, Unload, Transcribe, StreamStart, StreamFeed, StreamFinalize, StreamCancel>
      value;
};

// ---- Deadlines ----
// 20 times the audio's duration on the CPU and 10 times on the GPU, with a floor. Audio
// seconds are samples / 16,000; pending milliseconds below 0 count as 0.

std::chrono::nanoseconds run_deadline(std::size_t samples, bool on_gpu);
std::chrono::nanoseconds feed_deadline(std::size_t new_samples, std::int64_t pending_ms,
                                       bool on_gpu);
std::chrono::nanoseconds finalize_deadline(std::int64_t pending_ms, bool on_gpu);

// ---- The thread ----

// The body of "transcribe-engine": runs the loop, then drops the receiver and the state.
void engine_thread_entry(Receiver<EngineCommand> commands, EngineWorkerState state);

// Carries out each command fully before taking the next; when every sender is gone, stops the
// worker and returns.
void engine_command_loop(Receiver<EngineCommand>& commands, EngineWorkerState& state);

}  // namespace noru::engine_supervisor
