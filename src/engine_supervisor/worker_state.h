#pragma once
// The engine thread's side of the transcription worker: at most one worker process for the
// loaded model, the live stream, and the operations the request loop builds on (load with the
// GPU-to-CPU fall-back, respawn, one request under a deadline and the cancel generation, the
// discard of a failed worker, the stream reset, the stop).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine_supervisor/protocol/records.h"
#include "engine_supervisor/supervisor.h"

namespace noru::engine_supervisor {

inline constexpr std::chrono::nanoseconds kLoadDeadline = std::chrono::seconds(180);
inline constexpr std::chrono::nanoseconds kStreamBeginDeadline = std::chrono::seconds(30);
inline constexpr std::chrono::nanoseconds kStreamResetDeadline = std::chrono::seconds(30);

// The model to load and where. A load whose device is `Index` is pinned: it never moves to
// the CPU after a GPU failure and never marks the GPU unavailable.
struct LoadSpec {
  std::filesystem::path path;
  protocol::Backend backend = protocol::Backend::Auto;
  protocol::DeviceSelector device;
  bool cpu_only = false;

  bool is_pinned() const {
    return std::holds_alternative<protocol::DeviceSelector::Index>(device.value);
  }
};

// The content of one Fed reply, and the time from sending the feed to its reply.
struct StreamUpdateEvent {
  protocol::StreamUpdate update;
  std::optional<protocol::StreamText> text;
  std::chrono::nanoseconds elapsed{0};
};

// The caller's record of a live stream, shared with the engine thread. Setting `stop` keeps
// later feeds from reaching the worker.
struct StreamHandle {
  std::atomic<bool> stop{false};
};

// Called on the engine thread with each update of a live stream; it may keep its own state.
using StreamCallback = std::function<void(const StreamUpdateEvent&)>;

// The one live stream. Dropping it releases the handle and the callback, nothing else.
struct LiveStream {
  std::shared_ptr<StreamHandle> handle;
  StreamCallback callback;
  std::uint64_t stream_id = 0;
  std::uint64_t generation = 0;
  std::int64_t pending_ms = 0;  // received by the worker, not yet committed
};

// A worker whose model is loaded, with what its Load reply said.
struct LoadedWorker {
  WorkerHandle handle;
  protocol::LoadedInfo info;
};

// True for the failures that take a worker out of service: Crashed, Timeout, Backend.
bool is_worker_failure(const WorkerError& error);

// "unexpected transcription worker response: " and the reply's text form.
std::string unexpected_reply_text(const protocol::Response& response);

// Starts a worker for `request` (CPU-only when it asks or the GPU is not allowed; devices are
// listed in Hello otherwise) and loads the model under `deadline`. No worker outlives a
// failure.
WorkerResult<LoadedWorker> spawn_and_load_worker(EngineSupervisor& shared, const LoadSpec& request,
                                                 std::chrono::nanoseconds deadline = kLoadDeadline);

struct WorkerStateOptions {
  // Caps every deadline of the request loop and the load, so tests see a time-out without
  // waiting minutes. C++ only: nothing a user can set reaches it.
  std::optional<std::chrono::nanoseconds> deadline_cap_for_tests;
};

// The engine thread's worker state. Use from the engine thread only; movable so it can be
// handed to that thread.
class EngineWorkerState {
 public:
  explicit EngineWorkerState(std::shared_ptr<EngineSupervisor> shared,
                             WorkerStateOptions options = {});
  EngineWorkerState(EngineWorkerState&&) noexcept = default;
  EngineWorkerState& operator=(EngineWorkerState&&) noexcept = default;

  // Spawns a worker for the model to load and loads the model, on a CPU-only worker once the GPU
  // failed. Publishes the info only when no unload is pending.
  tl::expected<protocol::LoadedInfo, std::string> load();
  // Starts a worker for the loaded model if none runs; a failed start forgets the model.
  tl::expected<void, std::string> ensure_worker();
  // Drops the live stream, stops the worker and forgets the model.
  void stop_worker();
  // Asks the worker to drop its stream state; a worker failure discards it.
  void reset_stream();
  // One request and its reply under `deadline`, refused as Cancelled when `generation` is
  // stale; while it is waited for, a cancel on another thread can kill the worker. A worker
  // must exist.
  WorkerResult<ReplyFrame> request(const protocol::Request& request, std::span<const float> samples,
                                   std::chrono::nanoseconds deadline, std::uint64_t generation);
  // Stops the failed worker and removes it; true when it ran on the GPU. The GPU is marked
  // unavailable unless this is the first backend error since a success, or the load is pinned.
  bool discard_failed_worker(std::string_view context, const WorkerError& error);

  EngineSupervisor& shared() { return *shared_; }
  std::optional<LoadSpec>& load_spec() { return load_spec_; }
  std::optional<LiveStream>& live_stream() { return live_stream_; }
  // The running worker, or none.
  LoadedWorker* worker() { return worker_ ? &*worker_ : nullptr; }
  bool worker_on_gpu() const { return worker_ && worker_->info.on_gpu; }

  std::uint64_t unloads_done() const { return unloads_done_; }
  void count_unload() { ++unloads_done_; }
  bool gpu_backend_error_tolerated() const { return gpu_backend_error_tolerated_; }
  void clear_gpu_backend_error_tolerated() { gpu_backend_error_tolerated_ = false; }

  // `deadline`, or the test cap when it is shorter.
  std::chrono::nanoseconds capped(std::chrono::nanoseconds deadline) const;

 private:
  std::shared_ptr<EngineSupervisor> shared_;
  WorkerStateOptions options_;
  std::optional<LoadedWorker> worker_;
  std::optional<LoadSpec> load_spec_;
  std::optional<LiveStream> live_stream_;
  std::uint64_t unloads_done_ = 0;
  bool gpu_backend_error_tolerated_ = false;
};

}  // namespace noru::engine_supervisor
