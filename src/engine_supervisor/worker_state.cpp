/*
 * Keeps one transcription worker process behind the supervisor: it spawns the process, loads the
 * model into it, sends it requests and drops it once it fails. The load spec outlives a single
 * worker, so a fresh worker can be started from it after a failure. State shared through
 * EngineSupervisor (the published model, the in-flight record, the generation and the GPU's
 * availability) ties these steps to cancels and unloads. A failure under GPU back ends can move
 * later loads to the CPU, unless the spec is pinned.
 */
#include "engine_supervisor/worker_state.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log/log.h"
#include "engine_supervisor/protocol/frames.h"
#include "engine_supervisor/protocol/text_forms.h"

namespace noru::engine_supervisor {
namespace {

constexpr std::string_view kTarget = "noru_app_lib::engine_supervisor::supervisor";
constexpr std::string_view kNoModel = "no transcription model is loaded";

template <class V>
tl::unexpected<WorkerError> worker_fail(V variant) {
  return tl::unexpected(WorkerError{std::move(variant)});
}

long long millis_since(Clock& clock, Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

void clear_published(EngineSupervisor& shared) {
  shared.published_model().with([](PublishedModel& published) { published.info.reset(); },
                                OnPoison::recover());
}

}  // namespace

// Tells failures of the worker itself from errors such as Message or Cancelled. load() uses it to
// decide on a CPU retry, and request() to decide whether a worker survives a cancel.
bool is_worker_failure(const WorkerError& error) {
  return error.is<WorkerError::Crashed>() || error.is<WorkerError::Timeout>() ||
         error.is<WorkerError::Backend>();
}

std::string unexpected_reply_text(const protocol::Response& response) {
  return fmt::format("unexpected transcription worker response: {}", protocol::text_form(response));
}

WorkerResult<LoadedWorker> spawn_and_load_worker(EngineSupervisor& shared, const LoadSpec& request,
                                                 std::chrono::nanoseconds deadline) {
  // A spec that allows the GPU still gets a CPU-only worker when the supervisor disallows the GPU.
  const bool cpu_only = request.cpu_only || !shared.gpu_allowed();
  WorkerHandle handle = NORU_TRY(shared.spawn_worker(cpu_only, !cpu_only));

  // The lambda gathers every failure after the spawn into one result, because NORU_TRY returns
  // from the lambda and not from the function. Without it, a failed wait would leave by a path
  // that skips the stop below.
  auto result = [&]() -> WorkerResult<protocol::LoadedInfo> {
    const protocol::Request load{
        protocol::Request::Load{request.path, request.backend, request.device}};
    auto frame = protocol::encode_request_frame(load);
    if (!frame) return worker_fail(WorkerError::Message{frame.error().message});
    if (!handle.queue_request(std::move(*frame))) return tl::unexpected(worker_died(handle));
    auto reply = NORU_TRY(await_reply(handle, load, deadline));
    auto* loaded = std::get_if<protocol::Response::Loaded>(&reply.response.value);
    if (loaded == nullptr)
      return worker_fail(WorkerError::Message{unexpected_reply_text(reply.response)});
    return std::move(loaded->info);
  }();
  if (!result) {
    handle.stop();
    return tl::unexpected(std::move(result.error()));
  }
  return LoadedWorker{std::move(handle), std::move(*result)};
}

EngineWorkerState::EngineWorkerState(std::shared_ptr<EngineSupervisor> shared,
                                     WorkerStateOptions options)
    : shared_(std::move(shared)), options_(options) {}

std::chrono::nanoseconds EngineWorkerState::capped(std::chrono::nanoseconds deadline) const {
  return options_.deadline_cap_for_tests ? std::min(deadline, *options_.deadline_cap_for_tests)
                                         : deadline;
}

tl::expected<protocol::LoadedInfo, std::string> EngineWorkerState::load() {
  if (!load_spec_) return tl::unexpected(std::string(kNoModel));
  Clock& clock = shared_->clock();
  const auto started = clock.now();

  // The CPU fallback changes this copy alone. load_spec_ keeps the device first asked for, so a
  // later load starts from it again.
  LoadSpec request = *load_spec_;
  auto to_cpu = [](LoadSpec& load) {
    load.device = protocol::DeviceSelector{protocol::DeviceSelector::Auto{}};
    load.cpu_only = true;
  };
  if (shared_->gpu_unavailable() && !request.cpu_only && !request.is_pinned()) {
    NORU_INFO(kTarget, "Loading the transcription model on CPU: the GPU failed earlier");
    to_cpu(request);
  }

  auto loaded = spawn_and_load_worker(*shared_, request, capped(kLoadDeadline));
  if (!loaded) {
    const WorkerError& error = loaded.error();
    // A CPU retry makes sense only if the first worker could have used the GPU. With the GPU
    // disallowed, the spawn was already CPU-only, and a Message error, such as an unexpected
    // reply, does not point at the device. A pinned spec fails here instead of moving to another
    // device.
    const bool blame_gpu = !request.cpu_only && is_worker_failure(error) &&
                           shared_->gpu_allowed() && !request.is_pinned();
    if (!blame_gpu) return tl::unexpected(error.text());
    shared_->mark_gpu_unavailable(
        fmt::format("a worker for '{}' with GPU backends {}", request.path.string(), error.text()));
    NORU_WARN(kTarget, "Retrying in a CPU-only worker");
    to_cpu(request);
    // This attempt gets a full load deadline of its own, so one load() can wait through two of
    // them.
    loaded = spawn_and_load_worker(*shared_, request, capped(kLoadDeadline));
    if (!loaded) return tl::unexpected(loaded.error().text());
  }
  NORU_DEBUG(kTarget, "Worker (pid {}) spawned and loaded the model in {}ms", loaded->handle.pid(),
             millis_since(clock, started));

  // With unload_requests at 2 and unloads_done_ at 1, the info stays unpublished, yet the new
  // worker is still kept below.
  shared_->published_model().with(
      [&](PublishedModel& published) {
        // An unload still queued behind this load must not find the model published.
        if (unloads_done_ == published.unload_requests) published.info = loaded->info;
      },
      OnPoison::recover());

  // The old worker is stopped only once its replacement has loaded, so a failed load leaves
  // worker_ as it was. Until then both processes can exist side by side.
  if (worker_) worker_->handle.stop();
  worker_ = std::move(*loaded);
  return worker_->info;
}

tl::expected<void, std::string> EngineWorkerState::ensure_worker() {
  if (worker_) return {};
  if (!load_spec_) return tl::unexpected(std::string(kNoModel));
  NORU_INFO(kTarget, "Starting a fresh transcription worker for the loaded model");
  auto loaded = load();
  if (!loaded) {
    // Forgetting the spec makes the next call fail at once with the no-model text instead of
    // spawning another worker that may fail the same way.
    load_spec_.reset();
    clear_published(*shared_);
    return tl::unexpected(std::move(loaded.error()));
  }
  return {};
}

void EngineWorkerState::stop_worker() {
  live_stream_.reset();
  if (worker_) {
    // Moving the worker out first leaves worker_ empty while the stop runs; the local handle keeps
    // the process reachable until then.
    LoadedWorker stopping = std::move(*worker_);
    worker_.reset();
    Clock& clock = shared_->clock();
    const auto started = clock.now();
    const auto pid = stopping.handle.pid();
    stopping.handle.stop();
    NORU_DEBUG(kTarget, "Transcription worker (pid {}) stopped in {}ms", pid,
               millis_since(clock, started));
  }
  load_spec_.reset();
  clear_published(*shared_);
}

void EngineWorkerState::reset_stream() {
  if (!worker_) return;
  WorkerHandle& handle = worker_->handle;
  const protocol::Request reset{protocol::Request::StreamReset{}};
  auto frame = protocol::encode_request_frame(reset);
  // Only the worker's own Error reply is let through; a reset that could not even be
  // encoded leaves the worker's stream state unknown, like a worker that cannot be reached.
  if (!frame) {
    discard_failed_worker("stream reset", WorkerError{WorkerError::Message{frame.error().message}});
    return;
  }
  // A worker that cannot take the frame is turned into the same result type as a failed wait, so
  // both reach the checks below.
  auto result = handle.queue_request(std::move(*frame))
                    ? await_reply(handle, reset, capped(kStreamResetDeadline))
                    : WorkerResult<ReplyFrame>(tl::unexpected(worker_died(handle)));
  if (result) return;
  // This error keeps the worker for further requests; any other kind discards it.
  if (const auto* message = std::get_if<WorkerError::Message>(&result.error().value)) {
    NORU_DEBUG(kTarget, "Stream reset: {}", message->text);
    return;
  }
  discard_failed_worker("stream reset", result.error());
}

WorkerResult<ReplyFrame> EngineWorkerState::request(const protocol::Request& request,
                                                    std::span<const float> samples,
                                                    std::chrono::nanoseconds deadline,
                                                    std::uint64_t generation) {
  // worker_ must be set on entry, as it is after ensure_worker() succeeds. It may be empty on
  // return, which also leaves this reference dangling, so the end of the function goes through
  // worker_ again.
  WorkerHandle& handle = worker_->handle;
  auto frame = protocol::encode_request_frame(request, samples);
  if (!frame) return worker_fail(WorkerError::Message{frame.error().message});

  enum class Sent { Refused, Queued, Dead };
  // NOTE: the frame is queued and the record set in one critical section, so a cancel either
  // comes first (the generation refuses the request) or finds the record of this worker.
  const Sent sent = shared_->in_flight().with(
      [&](std::optional<InFlight>& record) {
        if (generation != shared_->generation().load()) return Sent::Refused;
        const bool queued = handle.queue_request(std::move(*frame));
        // The record is set even when queueing failed, so the Dead path is settled by the same
        // check below as a request that was sent.
        record = InFlight{request_kind_label(request), handle.child()};
        return queued ? Sent::Queued : Sent::Dead;
      },
      OnPoison::recover());
  if (sent == Sent::Refused) return worker_fail(WorkerError::Cancelled{});

  auto result = sent == Sent::Queued
                    ? await_reply(handle, request, deadline)
                    : WorkerResult<ReplyFrame>(tl::unexpected(worker_died(handle)));
  // Taking the record back under the lock shows whether it was still there when the wait ended; a
  // missing one means it was removed meanwhile.
  const bool had_record = shared_->in_flight().with(
      [](std::optional<InFlight>& record) {
        const bool had = record.has_value();
        record.reset();
        return had;
      },
      OnPoison::recover());
  // Record and generation are judged together. If the record is present and the generation
  // unchanged, the result goes out as it is. If the generation moved on, a reply or a Message
  // error becomes Cancelled and the worker stays, while a crash, timeout or back-end error also
  // drops the worker. If the record is gone, the worker is dropped even when a reply arrived.
  const bool is_current = generation == shared_->generation().load();
  if (had_record && is_current) return result;
  if (had_record && (result || !is_worker_failure(result.error())))
    return worker_fail(WorkerError::Cancelled{});
  // Cancelled while in flight: the cancel killed this worker.
  worker_->handle.stop();
  worker_.reset();
  return worker_fail(WorkerError::Cancelled{});
}

// Returns true only if the discarded worker had its model on the GPU; with no worker, or one on
// the CPU, it returns false and blames no device.
bool EngineWorkerState::discard_failed_worker(std::string_view context, const WorkerError& error) {
  if (!worker_) return false;
  LoadedWorker failed = std::move(*worker_);
  worker_.reset();
  failed.handle.stop();
  const protocol::LoadedInfo& info = failed.info;
  if (!info.on_gpu) return false;

  // The first back-end error on the GPU is forgiven: the flag is set and the GPU stays available.
  // A second one falls through and marks the GPU unavailable, as a crash or timeout does the first
  // time.
  if (error.is<WorkerError::Backend>() && !gpu_backend_error_tolerated_) {
    gpu_backend_error_tolerated_ = true;
    NORU_WARN(kTarget, "{} during {} on GPU '{}' ({}); restarting the worker", error.text(),
              context, info.device, info.backend);
    return true;
  }
  // load() never moves a pinned spec to the CPU, so its failure does not count against the GPU for
  // other loads.
  if (load_spec_ && load_spec_->is_pinned()) return true;
  shared_->mark_gpu_unavailable(fmt::format("{} during {} on GPU '{}' ({})", error.text(), context,
                                            info.device, info.backend));
  return true;
}

}  // namespace noru::engine_supervisor
