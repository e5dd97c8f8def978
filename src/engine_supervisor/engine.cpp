/*
 * Turns method calls into commands for one engine thread. A call that needs an answer makes a
 * reply channel, sends its sender along with the command and blocks on the receiver; feeds and
 * cancels are only queued. Loads and unloads also take the published-model lock while they are
 * queued, since they share the unload count kept there. An engine that is gone shows as a refused
 * send or a reply that never becomes Ready, and the calls that wait report both with one error.
 */
#include "engine_supervisor/engine.h"

namespace noru::engine_supervisor {
namespace {

constexpr std::string_view kStopped = "the transcription engine has stopped";

// Lets the move-only receiver and state travel inside the copyable thread body.
struct EngineThreadEnds {
  Receiver<EngineCommand> commands;
  EngineWorkerState state;
};

tl::unexpected<Error> engine_stopped() {
  return tl::unexpected(Error{ErrorKind::Unavailable, std::string(kStopped)});
}

// The outer result fails when the engine is gone, the inner one carries the engine's own answer;
// the caller gets whichever error there is, the outer one first.
template <class T>
Result<T> flatten(Result<Result<T>> got) {
  if (!got) return tl::unexpected(std::move(got.error()));
  return std::move(*got);
}

}  // namespace

Result<std::unique_ptr<TranscriptionEngine>> TranscriptionEngine::start(
    TranscriptionEngineOptions options) {
  // Read before options.supervisor is moved into the shared state below.
  ThreadFactory& threads = options.supervisor.threads != nullptr ? *options.supervisor.threads
                                                                 : default_thread_factory();
  auto shared = std::make_shared<EngineSupervisor>(std::move(options.supervisor));
  auto [sender, receiver] = make_channel<EngineCommand>();
  auto ends = std::make_shared<EngineThreadEnds>(
      EngineThreadEnds{std::move(receiver), EngineWorkerState(shared, options.worker_state)});

  std::unique_ptr<TranscriptionEngine> engine(new TranscriptionEngine(shared, std::move(sender)));
  // The stop token is ignored: the loop ends when the command channel closes. The body moves its
  // ends out, so it can run only once.
  auto thread = start_thread(threads, "transcribe-engine", [ends](std::stop_token) mutable {
    engine_thread_entry(std::move(ends->commands), std::move(ends->state));
  });
  if (!thread)
    return fail(ErrorKind::Unavailable, "failed to start the transcription engine thread");
  engine->thread_ = std::move(*thread);
  return engine;
}

TranscriptionEngine::TranscriptionEngine(std::shared_ptr<EngineSupervisor> shared,
                                         Sender<EngineCommand> commands)
    : shared_(std::move(shared)), commands_(std::move(commands)) {}

TranscriptionEngine::~TranscriptionEngine() {
  // The engine thread ends once every sender is gone.
  commands_.reset();
  // Only after the sender is gone: joining earlier would wait forever on a thread that still waits
  // for commands.
  if (thread_.joinable()) thread_.join();
}

template <class T, class Build>
Result<T> TranscriptionEngine::call(Build build) {
  auto [reply, answer] = make_channel<T>();
  // The only reply sender travels in the command, so a command dropped unanswered closes the
  // channel and the wait below ends with a status other than Ready.
  if (!commands_.send(EngineCommand{build(std::move(reply))})) return engine_stopped();
  auto got = answer.recv();
  if (got.status != RecvStatus::Ready) return engine_stopped();
  return std::move(*got.value);
}

// Does not go through call(), which would send without the lock. The wait for the answer comes
// after the lock is released, so unloads can still be counted while the model loads.
Result<TranscriptionEngine::Loaded> TranscriptionEngine::load_model(LoadSpec model) {
  using Reply = Result<protocol::LoadedInfo>;
  auto channel = make_channel<Reply>();
  Sender<Reply>& reply = channel.first;
  Receiver<Reply>& answer = channel.second;
  // NOTE: the count is read and the load queued under the published-model lock, so an unload
  // either lands before both (and is not counted against this load) or after both.
  std::uint64_t unload_requests = 0;
  const bool is_sent = shared_->published_model().with(
      [&](PublishedModel& published) {
        unload_requests = published.unload_requests;
        return commands_.send(
            EngineCommand{EngineCommand::Load{std::move(model), std::move(reply)}});
      },
      OnPoison::recover());
  if (!is_sent) return engine_stopped();
  auto got = answer.recv();
  if (got.status != RecvStatus::Ready) return engine_stopped();
  protocol::LoadedInfo info = NORU_TRY(std::move(*got.value));
  // If 4 was read while queuing and unload_requests() now gives 5, an unload was asked for after
  // this load.
  return Loaded{std::move(info), unload_requests};
}

std::optional<Receiver<Unit>> TranscriptionEngine::request_unload() {
  auto channel = make_channel<Unit>();
  Sender<Unit>& reply = channel.first;
  Receiver<Unit>& answer = channel.second;
  // NOTE: the unload is counted and sent under the published-model lock, so a load that
  // finishes before the engine reaches this command sees the pending unload and stays
  // unpublished.
  const bool is_sent = shared_->published_model().with(
      [&](PublishedModel& published) {
        ++published.unload_requests;
        published.info.reset();
        return commands_.send(EngineCommand{EngineCommand::Unload{std::move(reply)}});
      },
      OnPoison::recover());
  if (!is_sent) return std::nullopt;
  return std::move(answer);
}

Status TranscriptionEngine::unload_model() {
  auto answer = request_unload();
  if (!answer || answer->recv().status != RecvStatus::Ready) return engine_stopped();
  return {};
}

std::uint64_t TranscriptionEngine::unload_requests() {
  return shared_->published_model().with(
      [](const PublishedModel& published) { return published.unload_requests; },
      OnPoison::recover());
}

// The build lambda may move from the parameters because call() runs it once, before returning. The
// generation is the caller's: if it read 7 and a cancel moves on to 8, the engine answers that the
// run was cancelled.
EngineReply<protocol::Transcript> TranscriptionEngine::transcribe(std::vector<float> samples,
                                                                  protocol::RunOptions options,
                                                                  std::uint64_t generation) {
  using Reply = EngineReply<protocol::Transcript>;
  return flatten(call<Reply>([&](Sender<Reply> reply) {
    return EngineCommand::Transcribe{std::move(reply), std::move(samples), std::move(options),
                                     generation};
  }));
}

EngineReply<void> TranscriptionEngine::stream_start(
    protocol::RunOptions run, protocol::StreamOptions stream, std::shared_ptr<StreamHandle> handle,
    StreamCallback callback, std::uint64_t stream_id, std::uint64_t generation,
    std::int64_t pending_ms) {
  using Reply = EngineReply<void>;
  return flatten(call<Reply>([&](Sender<Reply> reply) {
    return EngineCommand::StreamStart{std::move(reply),  std::move(run),      std::move(stream),
                                      std::move(handle), std::move(callback), stream_id,
                                      generation,        pending_ms};
  }));
}

// True means queued, not processed: the engine drops feeds for a stream that is not live without a
// word.
bool TranscriptionEngine::stream_feed(std::uint64_t stream_id, std::vector<float> samples) {
  return commands_.send(EngineCommand{EngineCommand::StreamFeed{stream_id, std::move(samples)}});
}

EngineReply<StreamFinal> TranscriptionEngine::stream_finalize(bool want_language,
                                                              std::uint64_t stream_id,
                                                              std::uint64_t generation) {
  using Reply = EngineReply<StreamFinal>;
  return flatten(call<Reply>([&](Sender<Reply> reply) {
    return EngineCommand::StreamFinalize{std::move(reply), want_language, stream_id, generation};
  }));
}

// Waits its turn behind commands already queued, so a feed in progress is finished first.
bool TranscriptionEngine::stream_cancel(std::uint64_t stream_id) {
  return commands_.send(EngineCommand{EngineCommand::StreamCancel{stream_id}});
}

}  // namespace noru::engine_supervisor
