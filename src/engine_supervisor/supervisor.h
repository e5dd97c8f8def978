#pragma once
// The application side of the transcription worker: EngineSupervisor, the engine state shared
// by the engine drive loop and the compute-device listing, starts worker processes (this
// executable with --transcribe-worker), connects their pipes through three threads, performs
// the Hello handshake, waits for replies under deadlines, turns a dead or hung worker into an
// error with its last native output, and remembers that a GPU worker failed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/process/process.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "engine_supervisor/native_output.h"
#include "engine_supervisor/protocol/frames.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor {

// ---- Errors ----

// The error of every supervisor operation; `text()` is what logs and users see.
struct WorkerError {
  struct Spawn {
    std::string os_error;  // the system error's text
  };
  struct Message {
    std::string text;
  };
  struct Crashed {
    std::string text;
  };
  struct Timeout {
    std::chrono::nanoseconds deadline;
  };
  struct Backend {
    std::string text;
  };
  struct Cancelled {};
  std::variant<Spawn, Message, Crashed, Timeout, Backend, Cancelled> value;

  // "failed to start transcription worker: {}", the message itself, "transcription worker
  // crashed ({})", "transcription worker did not respond within {}", "transcription backend
  // failed ({})", "cancelled".
  std::string text() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

template <class T>
using WorkerResult = tl::expected<T, WorkerError>;

// "hello", "model load", "transcription", "stream begin", "stream feed", "stream finalize",
// "stream reset".
std::string_view request_kind_label(const protocol::Request& request);

// "exit code: 3"; a code with bit 31 set in lower-case hexadecimal ("exit code: 0xc0000005");
// a death by signal "killed by signal 9 (SIGKILL)".
std::string exit_description(const ExitStatus& status);

// NORU_TRANSCRIBE_WORKER_LOG for a log filter value: "OFF", "ERROR", "WARN", "INFO", "DEBUG"
// or "TRACE" (above 5 counts as 5).
std::string_view worker_log_level_name(std::uint8_t level);

// ---- Worker handle ----

using ReplyFrame = protocol::ResponseFrame;

// The process of one worker and the sender of its request queue, shared between the handle
// and whoever may kill the worker (a cancel on another thread). The process lock and the
// request lock are never held together.
struct WorkerChild {
  explicit WorkerChild(Process process_in, Sender<protocol::FrameBuffer> requests_in);

  Guarded<Process> process;  // the process lock
  const std::uint32_t pid;
  Guarded<std::optional<Sender<protocol::FrameBuffer>>> requests;  // the request lock
};

// Kills the worker at once, under its process lock; the handle's stop reaps it later.
void kill_worker_process(WorkerChild& child);

// One running worker, owned by the caller that spawned it; use from that thread. Destroying
// it stops the worker. Moving moves the ownership.
class WorkerHandle {
 public:
  WorkerHandle(WorkerHandle&&) noexcept = default;
  WorkerHandle& operator=(WorkerHandle&& other) noexcept;
  ~WorkerHandle();

  std::uint32_t pid() const { return pid_; }
  // Empty once stopped.
  const std::shared_ptr<WorkerChild>& child() const { return child_; }

  // Puts one frame (from encode_request_frame) on the request queue. False when the queue is
  // closed (the writer ended or the worker was stopped): the worker is dead (worker_died).
  bool queue_request(protocol::FrameBuffer frame);

  // Closes the worker's input, waits 2 s on the clock for it to exit, else kills it; then
  // reaps it and joins the pipe threads, waiting at most 1 s on the clock for them to end.
  // Returns only once the process has ended. Later calls do nothing.
  void stop();

 private:
  friend class EngineSupervisor;
  friend WorkerResult<ReplyFrame> await_reply(WorkerHandle&, const protocol::Request&,
                                              std::chrono::nanoseconds);
  friend WorkerError worker_died(WorkerHandle&);
  WorkerHandle(Clock& clock, ThreadFactory& threads, Receiver<ReplyFrame> replies,
               Receiver<StderrDone> stderr_done, std::shared_ptr<WorkerChild> child,
               std::shared_ptr<NativeOutputTail> tail);
  void join_pipe_threads();

  Clock* clock_;
  ThreadFactory* threads_;
  std::uint32_t pid_;
  Receiver<ReplyFrame> replies_;
  Receiver<StderrDone> stderr_done_;
  std::shared_ptr<WorkerChild> child_;
  std::shared_ptr<NativeOutputTail> tail_;
  // Which pipe threads have ended, so that stop() can wait for them on the clock.
  struct PipeThreadsEnded;
  std::shared_ptr<PipeThreadsEnded> ended_;
  std::vector<Thread> pipe_threads_;  // last: joined first
};

// The reply to the request just queued, waiting at most `deadline` (a deadline that cannot
// be represented waits without limit). Error and BackendError replies become Message and
// Backend; a closed reply queue is worker_died(); a missed deadline kills the worker and is
// Timeout. `request` only names the kind in the log.
WorkerResult<ReplyFrame> await_reply(WorkerHandle& handle, const protocol::Request& request,
                                     std::chrono::nanoseconds deadline);

// Why a worker whose replies stopped is gone, always Crashed: its exit (waiting at most 1 s,
// else it is killed as "unresponsive after closing its output; killed") and its last line of
// native output. Logged with the native output at error level.
WorkerError worker_died(WorkerHandle& handle);

// The exit status once `process` has ended, waiting at most `seconds` on `clock` (the process
// helper watches the child and wakes the wait); none on time-out or when its state cannot be
// read.
std::optional<ExitStatus> wait_for_exit(Process& process, Clock& clock, ThreadFactory& threads,
                                        std::chrono::seconds seconds);

// ---- Supervisor ----

// Which program runs as the worker. The shipped program always runs its own executable;
// tests set `program` to a scripted peer and may add `trailing_args` after the worker's own
// arguments to choose its behaviour. C++ only: nothing a user can set reaches it.
struct WorkerCommandForTests {
  std::filesystem::path program;
  std::vector<std::string> trailing_args;
};

struct SupervisorOptions {
  // False only for an x64 build running emulated on an ARM64 host; fixed for the lifetime.
  bool gpu_allowed = true;
  Clock* clock = nullptr;            // the system clock when empty
  ThreadFactory* threads = nullptr;  // the default factory when empty
  // The current maximum log level (0 off ... 5 trace) that workers inherit.
  std::function<std::uint8_t()> log_level;
  std::optional<WorkerCommandForTests> worker_command_for_tests;
};

// The request now waited for, so that a cancel on another thread can kill its worker.
struct InFlight {
  std::string_view label;  // request_kind_label
  std::shared_ptr<WorkerChild> child;
};

// The loaded model as other threads see it, and the unloads asked for so far (a load
// publishes only when every asked unload has been carried out).
struct PublishedModel {
  std::optional<protocol::LoadedInfo> info;
  std::uint64_t unload_requests = 0;
};

// The shared engine state: one per application, shared by reference counting. Safe from any
// thread; the listing lock is always taken before the devices lock.
class EngineSupervisor {
 public:
  explicit EngineSupervisor(SupervisorOptions options = {});
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  // Starts a worker (with --cpu-only when asked), waits up to 60 s for its Hello reply and
  // takes its device list into the cache. No worker outlives a failure.
  WorkerResult<WorkerHandle> spawn_worker(bool cpu_only, bool list_devices);

  // The cached compute devices, listed through a short-lived worker when the cache is empty
  // and the GPU is not marked unavailable; none when no list could be had. Failures are
  // logged. Blocks for the whole spawn.
  std::optional<std::vector<protocol::DeviceInfo>> list_compute_devices();

  // Sets gpu_unavailable and returns its previous value; warns once with the reason.
  bool mark_gpu_unavailable(std::string_view reason);
  // Clears the mark (the user changed the accelerator settings); logs when it was set.
  // Returns the previous value.
  bool clear_gpu_unavailable(std::string_view reason);
  bool gpu_unavailable() const { return gpu_unavailable_.load(); }
  bool gpu_allowed() const { return gpu_allowed_; }

  // A copy of the device cache; none before the first Hello that carried a list.
  std::optional<std::vector<protocol::DeviceInfo>> cached_devices();

  // The cancel generation: a request started under an older one is answered Cancelled.
  std::atomic<std::uint64_t>& generation() { return generation_; }
  Guarded<std::optional<InFlight>>& in_flight() { return in_flight_; }
  Guarded<PublishedModel>& published_model() { return published_; }
  // Moves the generation on and kills the worker of the request now waited for, if any.
  void cancel_in_flight();

  Clock& clock() { return *clock_; }

 private:
  void update_device_cache(std::vector<protocol::DeviceInfo> devices);
  WorkerResult<WorkerHandle> start_worker(bool cpu_only);

  Clock* clock_;
  ThreadFactory* threads_;
  std::function<std::uint8_t()> log_level_;
  std::optional<WorkerCommandForTests> worker_command_;
  const bool gpu_allowed_;

  std::mutex listing_lock_;
  Guarded<std::optional<std::vector<protocol::DeviceInfo>>> devices_;
  std::atomic<bool> gpu_unavailable_{false};
  std::atomic<std::uint64_t> generation_{0};
  Guarded<std::optional<InFlight>> in_flight_;
  Guarded<PublishedModel> published_;
};

}  // namespace noru::engine_supervisor
