#pragma once
// The transcription engine of the process: the shared engine state, the "transcribe-engine"
// thread that owns the worker, and the command channel to it, with one blocking call per
// command. Callers on any thread; each call waits for the engine to carry its command out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "engine_supervisor/engine_loop.h"
#include "engine_supervisor/supervisor.h"
#include "engine_supervisor/worker_state.h"

namespace noru::engine_supervisor {

struct TranscriptionEngineOptions {
  SupervisorOptions supervisor;  // its thread factory also starts the engine thread
  WorkerStateOptions worker_state;
};

// Safe from any thread. Destroying it closes the command channel and joins the engine thread,
// which stops the worker first.
class TranscriptionEngine {
 public:
  // Fails with "failed to start the transcription engine thread".
  static Result<std::unique_ptr<TranscriptionEngine>> start(
      TranscriptionEngineOptions options = {});
  ~TranscriptionEngine();
  TranscriptionEngine(const TranscriptionEngine&) = delete;
  TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

  // The shared state: the cancel generation, the published model, the GPU mark.
  EngineSupervisor& shared() { return *shared_; }
  std::uint64_t generation() const { return shared_->generation().load(); }
  // Moves the generation on and kills the worker of the request in flight.
  void cancel_in_flight() { shared_->cancel_in_flight(); }

  // A load's answer, and the unload count read when it was sent: when the count has moved by
  // the time it answers, an unload overtook it and the model is not published.
  struct Loaded {
    protocol::LoadedInfo info;
    std::uint64_t unload_requests = 0;
  };

  // Every call below answers "the transcription engine has stopped" (Unavailable) when the
  // engine thread is gone. A load that fails is Unavailable with the worker's text.
  Result<Loaded> load_model(LoadSpec model);
  // Counts the unload and clears the published model before the engine carries it out, so a
  // load still queued ahead of it does not publish.
  Status unload_model();
  // The same without waiting: the receiver of the engine's acknowledgement, none when the
  // engine thread is gone (the model is unpublished all the same).
  std::optional<Receiver<Unit>> request_unload();
  // The unloads asked for so far.
  std::uint64_t unload_requests();
  EngineReply<protocol::Transcript> transcribe(std::vector<float> samples,
                                               protocol::RunOptions options,
                                               std::uint64_t generation);
  EngineReply<void> stream_start(protocol::RunOptions run, protocol::StreamOptions stream,
                                 std::shared_ptr<StreamHandle> handle, StreamCallback callback,
                                 std::uint64_t stream_id, std::uint64_t generation,
                                 std::int64_t pending_ms);
  // No reply: updates go to the stream's callback. False when the engine has stopped.
  bool stream_feed(std::uint64_t stream_id, std::vector<float> samples);
  // A failure is Internal with an empty text.
  EngineReply<StreamFinal> stream_finalize(bool want_language, std::uint64_t stream_id,
                                           std::uint64_t generation);
  bool stream_cancel(std::uint64_t stream_id);

 private:
  TranscriptionEngine(std::shared_ptr<EngineSupervisor> shared, Sender<EngineCommand> commands);

  // Sends `command` built around a fresh reply sender and waits for the one reply.
  template <class T, class Build>
  Result<T> call(Build build);

  std::shared_ptr<EngineSupervisor> shared_;
  Sender<EngineCommand> commands_;
  Thread thread_;  // joined after the sender is dropped
};

}  // namespace noru::engine_supervisor
