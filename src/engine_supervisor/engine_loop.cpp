/*
 * Carries out engine commands one at a time on the engine thread, against the worker held in
 * EngineWorkerState, until the channel closes. A stream start records a live stream, feeds keep
 * its pending length current, and a finalize, a cancel, a newer start or a batch run ends it.
 * Batch runs and streams carry the generation of their caller and are dropped or refused once a
 * cancel has moved it on. When a worker fails it is discarded; a batch run may then try again in a
 * fresh one, while stream commands do not.
 */
#include "engine_supervisor/engine_loop.h"

#include <algorithm>
#include <exception>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/log/log.h"
#include "engine_supervisor/protocol/frames.h"

namespace noru::engine_supervisor {
namespace {

constexpr std::string_view kTarget = "noru_app_lib::engine_supervisor::supervisor";
constexpr double kSampleRate = audio::kPipelineRate;

using std::chrono::seconds;

// Allows 20 times the audio's length on the CPU and 10 times on the GPU, but never less than the
// floor. With a CPU floor of 300 s, 10 s of audio gives 200 s and so the floor, while 20 s gives
// 400 s.
std::chrono::nanoseconds scaled(double audio_seconds, bool on_gpu,
                                std::chrono::nanoseconds cpu_floor,
                                std::chrono::nanoseconds gpu_floor) {
  const double factor = on_gpu ? 10.0 : 20.0;
  const auto floor = on_gpu ? gpu_floor : cpu_floor;
  const std::chrono::duration<double> product(factor * audio_seconds);
  if (product <= floor) return floor;
  // A pending length no worker could reach would overflow the cast; the longest deadline
  // means no limit.
  constexpr std::chrono::duration<double> kLongest = std::chrono::nanoseconds::max();
  if (product >= kLongest) return std::chrono::nanoseconds::max();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(product);
}

// Negative lengths count as nothing pending. 1500 ms comes to one and a half times the sample
// rate.
double pending_samples(std::int64_t pending_ms) {
  return kSampleRate / 1000.0 * static_cast<double>(std::max<std::int64_t>(pending_ms, 0));
}

auto failed(ErrorKind kind, std::string text) {
  return tl::unexpected(Error{kind, std::move(text)});
}

template <class T>
void answer(Sender<T>& reply, T value) {
  reply.send(std::move(value));
  reply.reset();
}

// A batch run or a newer stream always pre-empts the live stream.
void drop_live_stream(EngineWorkerState& state) {
  if (!state.live_stream()) return;
  state.live_stream().reset();
  state.reset_stream();
}

std::uint64_t current_generation(EngineWorkerState& state) {
  return state.shared().generation().load();
}

// The old worker goes first, so a failed load leaves neither that worker nor the new model's load
// spec behind.
void load(EngineWorkerState& state, EngineCommand::Load& command) {
  state.stop_worker();
  state.load_spec() = std::move(command.model);
  auto loaded = state.load();
  if (!loaded) {
    state.load_spec().reset();
    answer(command.reply, Result<protocol::LoadedInfo>(
                              tl::unexpected(Error{ErrorKind::Unavailable, loaded.error()})));
    return;
  }
  answer(command.reply, Result<protocol::LoadedInfo>(std::move(*loaded)));
}

void unload(EngineWorkerState& state, EngineCommand::Unload& command) {
  state.stop_worker();
  state.count_unload();
  answer(command.reply, Unit{});
}

// Loops until an answer, a cancel or an error that allows no retry. A pinned model gets no second
// try. Otherwise a GPU failure that leaves the GPU unmarked is tried again without using up the
// single marked retry: GPU failure, fresh GPU worker, failure that marks the GPU, one more worker,
// and a failure there is returned.
EngineReply<protocol::Transcript> transcribe(EngineWorkerState& state,
                                             EngineCommand::Transcribe& command) {
  drop_live_stream(state);
  const protocol::Request run{protocol::Request::Run{command.options}};
  bool retried = false;
  for (;;) {
    // Checked on every pass: a cancel kills the worker in flight, and without this the failure
    // would be taken for one worth a retry.
    if (command.generation != current_generation(state))
      return tl::unexpected(transcription_cancelled());
    if (auto started = state.ensure_worker(); !started)
      return failed(ErrorKind::Unavailable, std::move(started.error()));
    const bool on_gpu = state.worker_on_gpu();
    const auto deadline = state.capped(run_deadline(command.samples.size(), on_gpu));
    auto reply = state.request(run, command.samples, deadline, command.generation);
    if (reply) {
      auto* transcript = std::get_if<protocol::Response::Transcript>(&reply->response.value);
      if (transcript == nullptr)
        return failed(ErrorKind::Protocol, unexpected_reply_text(reply->response));
      if (on_gpu) state.clear_gpu_backend_error_tolerated();
      return std::move(transcript->transcript);
    }

    const WorkerError& error = reply.error();
    if (!is_worker_failure(error)) return tl::unexpected(engine_request_error(error));
    const bool was_on_gpu = state.discard_failed_worker("transcription", error);
    const bool is_pinned = state.load_spec() && state.load_spec()->is_pinned();
    if (was_on_gpu) {
      const bool is_marked = state.shared().gpu_unavailable();
      if (is_pinned || (is_marked && retried)) return tl::unexpected(engine_request_error(error));
      if (!is_marked) {
        NORU_WARN(kTarget, "Retrying the transcription in a fresh GPU worker");
        continue;
      }
    } else if (is_pinned || retried || error.is<WorkerError::Timeout>() ||
               error.is<WorkerError::Backend>()) {
      // On the CPU only a first failure other than a timeout or a backend error earns another try.
      return tl::unexpected(engine_request_error(error));
    }
    // The next worker loads on the CPU when the GPU is now marked.
    NORU_WARN(kTarget, "Retrying the transcription in a fresh worker");
    retried = true;
  }
}

// A refused start lets go of the caller's handle and callback before the reply reaches it.
EngineReply<void> refuse_start(EngineCommand::StreamStart& command, Error error) {
  // The command itself lives until its pass of the loop ends, so without this the handle and
  // callback would still be held when the reply goes out.
  command.handle.reset();
  command.callback = nullptr;
  return tl::unexpected(std::move(error));
}

EngineReply<void> stream_start(EngineWorkerState& state, EngineCommand::StreamStart& command) {
  drop_live_stream(state);
  if (command.generation != current_generation(state))
    return refuse_start(command, transcription_cancelled());
  if (auto started = state.ensure_worker(); !started)
    return refuse_start(command, Error{ErrorKind::Unavailable, std::move(started.error())});

  WorkerHandle& handle = state.worker()->handle;
  const protocol::Request begin{protocol::Request::StreamBegin{command.run, command.stream}};
  // Sent directly: a stream begin is neither recorded in flight nor checked against the
  // generation a second time.
  auto result = [&]() -> WorkerResult<ReplyFrame> {
    auto frame = protocol::encode_request_frame(begin);
    if (!frame) return tl::unexpected(WorkerError{WorkerError::Message{frame.error().message}});
    if (!handle.queue_request(std::move(*frame))) return tl::unexpected(worker_died(handle));
    return await_reply(handle, begin, state.capped(kStreamBeginDeadline));
  }();
  if (result && !std::holds_alternative<protocol::Response::Ok>(result->response.value))
    result =
        tl::unexpected(WorkerError{WorkerError::Message{unexpected_reply_text(result->response)}});
  if (!result) {
    if (is_worker_failure(result.error()))
      state.discard_failed_worker("stream start", result.error());
    return refuse_start(command, engine_request_error(result.error()));
  }
  // Set only once the worker has accepted the stream, so feeds queued after a refused start find
  // no live stream and are dropped.
  state.live_stream() = LiveStream{std::move(command.handle), std::move(command.callback),
                                   command.stream_id, command.generation, command.pending_ms};
  return {};
}

// Drops the samples silently when there is no such live stream, its stop flag is set, its
// generation is out of date or no worker is left; the live stream itself is not touched by that.
void stream_feed(EngineWorkerState& state, EngineCommand::StreamFeed& command) {
  auto& live = state.live_stream();
  if (!live || live->stream_id != command.stream_id || live->handle->stop.load() ||
      live->generation != current_generation(state) || state.worker() == nullptr)
    return;

  const auto deadline =
      state.capped(feed_deadline(command.samples.size(), live->pending_ms, state.worker_on_gpu()));
  Clock& clock = state.shared().clock();
  const auto sent = clock.now();
  auto reply = state.request(protocol::Request{protocol::Request::Feed{}}, command.samples,
                             deadline, live->generation);
  if (reply) {
    auto* fed = std::get_if<protocol::Response::Fed>(&reply->response.value);
    if (fed == nullptr) {
      NORU_WARN(kTarget, "Stream feed failed: {}", unexpected_reply_text(reply->response));
      return;
    }
    // live refers into the state that request() also works on, so it is looked at again before
    // being written to.
    if (!live) return;
    const auto& update = fed->update;
    // The backlog is the larger of uncommitted and buffered audio, at least 0. With 5000 ms
    // received, 3200 committed and 1500 buffered it is 1800 ms, which goes into the next deadline.
    live->pending_ms = std::max<std::int64_t>(
        {update.input_received_ms - update.audio_committed_ms, update.buffered_ms, 0});
    const StreamUpdateEvent event{update, std::move(fed->text), clock.now() - sent};
    try {
      // Runs on the engine thread: the next command waits for it, and a blocking engine call from
      // inside it would wait for itself. An exception is logged and the stream stays live.
      live->callback(event);
    } catch (...) {
      NORU_ERROR(kTarget, "Live transcription callback panicked");
    }
    return;
  }

  const WorkerError& error = reply.error();
  if (const auto* message = std::get_if<WorkerError::Message>(&error.value)) {
    NORU_WARN(kTarget, "Stream feed failed: {}", message->text);
    return;
  }
  if (error.is<WorkerError::Cancelled>()) return;
  // Cleared directly, without reset_stream(), as the worker that held the stream is discarded
  // next.
  live.reset();
  state.discard_failed_worker("stream feed", error);
}

// A cancelled request is reported as such before the stream's id decides anything else; an unknown
// stream or a failed worker answers Internal with an empty text. Another stream that is live stays
// untouched.
EngineReply<StreamFinal> stream_finalize(EngineWorkerState& state,
                                         EngineCommand::StreamFinalize& command) {
  auto& live = state.live_stream();
  const bool is_ours = live && live->stream_id == command.stream_id;
  if (command.generation != current_generation(state)) {
    if (is_ours) drop_live_stream(state);
    return tl::unexpected(transcription_cancelled());
  }
  if (!is_ours) return failed(ErrorKind::Internal, "");
  // Released at the end of this command; the callback is not called again.
  LiveStream stream = std::move(*live);
  live.reset();
  if (state.worker() == nullptr) return failed(ErrorKind::Internal, "");

  const bool on_gpu = state.worker_on_gpu();
  const auto deadline = state.capped(finalize_deadline(stream.pending_ms, on_gpu));
  Clock& clock = state.shared().clock();
  const auto sent = clock.now();
  auto reply = state.request(protocol::Request{protocol::Request::Finalize{command.want_language}},
                             {}, deadline, command.generation);
  if (reply) {
    auto* finalized = std::get_if<protocol::Response::Finalized>(&reply->response.value);
    if (finalized == nullptr) {
      NORU_ERROR(kTarget, "Stream finalize failed: {}", unexpected_reply_text(reply->response));
      return failed(ErrorKind::Internal, "");
    }
    if (on_gpu) state.clear_gpu_backend_error_tolerated();
    return StreamFinal{std::move(finalized->text), std::move(finalized->language),
                       clock.now() - sent, finalized->update};
  }

  const WorkerError& error = reply.error();
  if (error.is<WorkerError::Cancelled>()) {
    // Called directly because live is already empty and drop_live_stream() would return without
    // resetting.
    state.reset_stream();
    return tl::unexpected(transcription_cancelled());
  }
  if (const auto* message = std::get_if<WorkerError::Message>(&error.value)) {
    NORU_ERROR(kTarget, "Stream finalize failed: {}", message->text);
    return failed(ErrorKind::Internal, "");
  }
  // No retry as in a batch run: the audio went out in feeds and is not kept here to send again.
  state.discard_failed_worker("stream finalize", error);
  return failed(ErrorKind::Internal, "");
}

void stream_cancel(EngineWorkerState& state, const EngineCommand::StreamCancel& command) {
  // The id check keeps a late cancel for an old stream from ending a newer one.
  if (state.live_stream() && state.live_stream()->stream_id == command.stream_id)
    drop_live_stream(state);
}

}  // namespace

Error transcription_cancelled() {
  return Error{ErrorKind::Cancelled, "transcription was cancelled"};
}

// A worker that could not be started, crashed or ran out of time makes the request Unavailable;
// whatever else went wrong, apart from a cancel, counts as Internal. Both keep the worker error's
// text.
Error engine_request_error(const WorkerError& error) {
  if (error.is<WorkerError::Cancelled>()) return transcription_cancelled();
  const bool is_unanswered = error.is<WorkerError::Spawn>() || error.is<WorkerError::Crashed>() ||
                             error.is<WorkerError::Timeout>();
  return Error{is_unanswered ? ErrorKind::Unavailable : ErrorKind::Internal, error.text()};
}

std::chrono::nanoseconds run_deadline(std::size_t samples, bool on_gpu) {
  return scaled(static_cast<double>(samples) / kSampleRate, on_gpu, seconds(300), seconds(60));
}

// New and pending audio count together: 1 s of samples with 4000 ms pending is 5 s, so 50 s on the
// GPU, while the CPU's 100 s is raised to 120 s.
std::chrono::nanoseconds feed_deadline(std::size_t new_samples, std::int64_t pending_ms,
                                       bool on_gpu) {
  return scaled((static_cast<double>(new_samples) + pending_samples(pending_ms)) / kSampleRate,
                on_gpu, seconds(120), seconds(30));
}

std::chrono::nanoseconds finalize_deadline(std::int64_t pending_ms, bool on_gpu) {
  return scaled(pending_samples(pending_ms) / kSampleRate, on_gpu, seconds(120), seconds(30));
}

void engine_thread_entry(Receiver<EngineCommand> commands, EngineWorkerState state) {
  engine_command_loop(commands, state);
}

void engine_command_loop(Receiver<EngineCommand>& commands, EngineWorkerState& state) {
  for (;;) {
    auto next = commands.recv();
    if (next.status != RecvStatus::Ready) break;
    std::visit(
        [&](auto& command) {
          using T = std::decay_t<decltype(command)>;
          if constexpr (std::is_same_v<T, EngineCommand::Load>) {
            load(state, command);
          } else if constexpr (std::is_same_v<T, EngineCommand::Unload>) {
            unload(state, command);
          } else if constexpr (std::is_same_v<T, EngineCommand::Transcribe>) {
            auto result = transcribe(state, command);
            // Frees the audio before the caller is woken; the result no longer needs it.
            command.samples = {};
            answer(command.reply, std::move(result));
          } else if constexpr (std::is_same_v<T, EngineCommand::StreamStart>) {
            answer(command.reply, stream_start(state, command));
          } else if constexpr (std::is_same_v<T, EngineCommand::StreamFeed>) {
            stream_feed(state, command);
          } else if constexpr (std::is_same_v<T, EngineCommand::StreamFinalize>) {
            answer(command.reply, stream_finalize(state, command));
          } else {
            stream_cancel(state, command);
          }
        },
        next.value->value);
  }
  // Done before the thread ends, so the destructor that joins it returns with the worker stopped.
  state.stop_worker();
}

}  // namespace noru::engine_supervisor
