/*
 * Runs transcription workers as child processes and exchanges framed requests and replies with
 * them over pipes. start_worker spawns the process and three threads that join its pipes to
 * queues; spawn_worker then requires an answer to Hello before it hands out the WorkerHandle.
 * Requests pass through queue_request to the writer thread, and replies come back through the
 * reader thread to await_reply, which kills a worker that misses its deadline. The WorkerChild is
 * shared, so cancel_in_flight can kill a process whose reply another thread awaits. stop() closes
 * the queue, reaps the process and then ends the threads, in that order.
 */
#include "engine_supervisor/supervisor.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>

#include "core/format/format.h"
#include "core/log/log.h"
#include "engine_supervisor/protocol/text_forms.h"

namespace noru::engine_supervisor {
namespace {

constexpr std::string_view kTarget = "noru_app_lib::engine_supervisor::supervisor";
constexpr auto kHelloDeadline = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kDeathWait = std::chrono::seconds(1);
// How long stop() waits for the pipe threads once the worker is reaped.
constexpr auto kPipeDrain = std::chrono::seconds(1);
// Sizes both the ended flags and the table of thread bodies; one index means the same thread in
// both and in pipe_threads_.
constexpr std::size_t kPipeThreads = 3;

template <class V>
tl::unexpected<WorkerError> worker_fail(V variant) {
  return tl::unexpected(WorkerError{std::move(variant)});
}

std::string joined_lines(const std::vector<std::string>& lines) {
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Order and length count, so [A, B] against [B, A] is a change. A device whose name or kind alone
// differs still compares equal.
bool same_devices(const std::vector<protocol::DeviceInfo>& a,
                  const std::vector<protocol::DeviceInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const protocol::DeviceInfo& x, const protocol::DeviceInfo& y) {
                      return x.index == y.index && x.key == y.key;
                    });
}

// What each pipe thread owns. std::function wants a copyable callable, so the move-only
// pipe ends and queue ends travel behind a shared pointer.
struct WriterEnds {
  PipeWriter pipe;
  Receiver<protocol::FrameBuffer> requests;
};
struct ReaderEnds {
  PipeReader pipe;
  Sender<ReplyFrame> replies;
};
// The tail is shared with the WorkerHandle, which reads it after a crash or a timeout; the pipe
// and the done sender belong to the thread alone.
struct ErrEnds {
  PipeReader pipe;
  Sender<StderrDone> done;
  std::shared_ptr<NativeOutputTail> tail;
};

// A pipe may take only part of a frame, so the rest is offered again: 10 bytes may go as 4 and
// then 6. A failed write or one of zero bytes gives up, which also keeps the loop from spinning.
bool write_frame(PipeWriter& pipe, const protocol::FrameBuffer& frame) {
  std::span<const char> rest(reinterpret_cast<const char*>(frame.data()), frame.size());
  while (!rest.empty()) {
    auto n = pipe.write(rest);
    if (!n || *n == 0) return false;
    rest = rest.subspan(*n);
  }
  return true;
}

// "transcribe-worker-in": frames to the worker's input, in order. Closing the input is how the
// worker is told to finish, so the end of the queue closes it.
void writer_main(WriterEnds& ends) {
  for (;;) {
    auto next = ends.requests.recv();
    if (next.status != RecvStatus::Ready || !write_frame(ends.pipe, *next.value)) break;
  }
  // Gives up the receiving end of the queue as well, so a writer that stopped on a failed write
  // takes no further requests.
  ends.requests.reset();
  ends.pipe.close();
}

// "transcribe-worker-out": the worker's replies, one frame at a time.
void reader_main(ReaderEnds& ends) {
  // The source reads through a handle that ends.pipe still owns, so the pipe must stay open until
  // the loop is over.
  protocol::FdSource fd(ends.pipe.native_handle());
  protocol::BufferedSource in(fd, protocol::kReadBufferBytes);
  for (;;) {
    auto frame = protocol::read_response_frame(in);
    if (!frame) {
      NORU_ERROR(kTarget, "Transcription worker protocol error: {}", frame.error().message);
      break;
    }
    // An empty frame value is the orderly end of the worker's output and is not logged, unlike the
    // broken frame above.
    if (!*frame) break;
    if (!ends.replies.send(std::move(**frame))) break;
  }
  ends.pipe.close();
  // Dropping the sender is what wakes await_reply with Disconnected, however the loop ended.
  ends.replies.reset();
}

}  // namespace

// ---- Texts ----

std::string WorkerError::text() const {
  // std::visit needs an overload for each alternative, so a new kind of WorkerError does not
  // compile until it has a text here.
  struct Visitor {
    std::string operator()(const Spawn& e) const {
      return fmt::format("failed to start transcription worker: {}", e.os_error);
    }
    std::string operator()(const Message& e) const { return e.text; }
    std::string operator()(const Crashed& e) const {
      return fmt::format("transcription worker crashed ({})", e.text);
    }
    std::string operator()(const Timeout& e) const {
      return fmt::format("transcription worker did not respond within {}",
                         format::duration_short(e.deadline));
    }
    std::string operator()(const Backend& e) const {
      return fmt::format("transcription backend failed ({})", e.text);
    }
    std::string operator()(const Cancelled&) const { return "cancelled"; }
  };
  return std::visit(Visitor{}, value);
}

std::string_view request_kind_label(const protocol::Request& request) {
  // Indexed by the position of the alternative in the Request variant, so the labels must keep
  // that order and a new request needs its label at the same place.
  constexpr std::string_view kLabels[] = {"hello",        "model load",  "transcription",
                                          "stream begin", "stream feed", "stream finalize",
                                          "stream reset"};
  return kLabels[request.value.index()];
}

std::string exit_description(const ExitStatus& status) {
  if (status.signal) return signal_description(*status.signal);
  // The unsigned form makes negative codes readable: -1 becomes 0xffffffff, has the top bit set
  // and prints as "exit code: 0xffffffff", while 3 prints as "exit code: 3". A status with neither
  // signal nor code reads as code 0.
  const auto code = static_cast<std::uint32_t>(status.code.value_or(0));
  if (code & 0x8000'0000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

std::string_view worker_log_level_name(std::uint8_t level) {
  constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  // Levels above 5 are clamped to the last name, so 9 gives TRACE.
  return kNames[std::min<std::uint8_t>(level, 5)];
}

// ---- Worker handle ----

WorkerChild::WorkerChild(Process process_in, Sender<protocol::FrameBuffer> requests_in)
    : process(std::move(process_in)),
      pid(static_cast<std::uint32_t>(
          process.with([](Process& p) { return p.pid(); }, OnPoison::recover()))),
      requests(std::optional<Sender<protocol::FrameBuffer>>(std::move(requests_in))) {}

// Only kills; reaping is left to whoever waits on the process later. It needs the process lock, so
// it blocks while stop() or worker_died is waiting under it. A failed kill is logged and not
// reported to the caller.
void kill_worker_process(WorkerChild& child) {
  child.process.with(
      [&](Process& process) {
        if (auto killed = process.kill(); !killed)
          NORU_WARN(kTarget, "Could not kill transcription worker (pid {}): {}", child.pid,
                    killed.error().message);
      },
      OnPoison::recover());
}

// Held by shared pointer from the handle and from each pipe thread, because a detached thread can
// outlive the handle and still sets its flag at the end.
struct WorkerHandle::PipeThreadsEnded {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ended[kPipeThreads] = {};
};

WorkerHandle::WorkerHandle(Clock& clock, ThreadFactory& threads, Receiver<ReplyFrame> replies,
                           Receiver<StderrDone> stderr_done, std::shared_ptr<WorkerChild> child,
                           std::shared_ptr<NativeOutputTail> tail)
    : clock_(&clock),
      threads_(&threads),
      pid_(child->pid),
      replies_(std::move(replies)),
      stderr_done_(std::move(stderr_done)),
      child_(std::move(child)),
      tail_(std::move(tail)),
      ended_(std::make_shared<PipeThreadsEnded>()) {}

// The worker held so far is stopped first, which can block for seconds. The source is left without
// a child, so its own destructor finds nothing to stop.
WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
  if (this != &other) {
    stop();
    clock_ = other.clock_;
    threads_ = other.threads_;
    pid_ = other.pid_;
    replies_ = std::move(other.replies_);
    stderr_done_ = std::move(other.stderr_done_);
    child_ = std::move(other.child_);
    tail_ = std::move(other.tail_);
    ended_ = std::move(other.ended_);
    pipe_threads_ = std::move(other.pipe_threads_);
  }
  return *this;
}

WorkerHandle::~WorkerHandle() { stop(); }

// True means only that the frame was queued, not that the worker has received it. It is false once
// the handle is stopped or the queue no longer accepts frames.
bool WorkerHandle::queue_request(protocol::FrameBuffer frame) {
  if (!child_) return false;
  return child_->requests.with(
      [&](std::optional<Sender<protocol::FrameBuffer>>& sender) {
        return sender && sender->send(std::move(frame));
      },
      OnPoison::recover());
}

void WorkerHandle::stop() {
  // Makes a second call, and a call on a moved-from handle, do nothing; the destructor relies on
  // this.
  if (!child_) return;
  // The writer finishes what is queued, then closes the worker's input.
  child_->requests.with(
      [](std::optional<Sender<protocol::FrameBuffer>>& sender) { sender.reset(); },
      OnPoison::recover());
  // The lock is held through the wait, the kill and the reaping, so a kill from another thread
  // cannot fall in between.
  child_->process.with(
      [&](Process& process) {
        if (wait_for_exit(process, *clock_, *threads_, kStopGrace)) return;
        NORU_WARN(kTarget, "Transcription worker (pid {}) did not exit within {}; killing it",
                  child_->pid, format::duration_short(kStopGrace));
        if (auto killed = process.kill(); !killed)
          NORU_WARN(kTarget, "Could not kill transcription worker (pid {}): {}", child_->pid,
                    killed.error().message);
        // After a kill the wait has no time limit; the process must be reaped before the pipe
        // threads can be expected to end.
        if (auto waited = process.wait(); !waited)
          NORU_WARN(kTarget, "Could not reap transcription worker (pid {}): {}", child_->pid,
                    waited.error().message);
      },
      OnPoison::recover());
  // Dropped before the threads are waited for, so a reader that still holds a reply fails to send
  // it and ends.
  replies_.reset();
  stderr_done_.reset();
  join_pipe_threads();
  child_.reset();
  tail_.reset();
}

void WorkerHandle::join_pipe_threads() {
  // One deadline covers all the threads, so the whole drain takes about one second at most, not
  // one second for each.
  const auto deadline = clock_->now() + kPipeDrain;
  // Readers first: the writer has had since the queue closed at the start of stop() to end.
  for (std::size_t i = pipe_threads_.size(); i-- > 0;) {
    // Counts down 2, 1, 0 after a full start. start_worker adds the threads in the order of their
    // flags, so i still fits both when a failed start left fewer of them.
    Thread& thread = pipe_threads_[i];
    WaitResult result;
    {
      std::unique_lock<std::mutex> lock(ended_->mutex);
      result =
          clock_->wait_until(lock, ended_->changed, deadline, {}, [&] { return ended_->ended[i]; });
    }
    if (result == WaitResult::Ready) {
      // The flag is set as the last step of the thread's body, so this join has next to nothing
      // left to wait for.
      thread.join();
      continue;
    }
    // NOTE: the worker is reaped, so whoever still holds the other end of this pipe is a
    // process it started, which inherited the pipe. The thread's read or write ends only when
    // that process closes it, which may be never; joining would tie stop() to a process we do
    // not own. The thread owns all it touches (its pipe end, its queue end, the shared tail),
    // so it may run on unowned.
    NORU_WARN(kTarget,
              "Transcription worker (pid {}) thread {} still blocked {} after the worker ended: "
              "another process holds its pipe; detaching it",
              pid_, thread.name(), format::duration_short(kPipeDrain));
    thread.detach();
  }
  pipe_threads_.clear();
}

// Empty both when the time runs out and when the wait itself fails, so callers treat either as a
// process that has not ended and go on to kill it.
std::optional<ExitStatus> wait_for_exit(Process& process, Clock& clock, ThreadFactory& threads,
                                        std::chrono::seconds seconds) {
  auto status = process.wait_until(clock, clock.now() + seconds, {}, threads);
  if (!status) return std::nullopt;
  return *status;
}

WorkerResult<ReplyFrame> await_reply(WorkerHandle& handle, const protocol::Request& request,
                                     std::chrono::nanoseconds deadline) {
  Clock& clock = *handle.clock_;
  const auto now = clock.now();
  // Guards now + deadline against overflow: with 50 ticks left before the clock's maximum, a
  // deadline of 40 is timed and one of 60 waits without limit. At or below zero the first test
  // decides alone, because max - now could itself overflow for a negative now.
  const bool is_limited =
      now.time_since_epoch().count() <= 0 || deadline < Clock::time_point::max() - now;
  auto next =
      is_limited ? handle.replies_.recv_until(clock, now + deadline) : handle.replies_.recv();
  if (next.status == RecvStatus::Ready) {
    ReplyFrame& frame = *next.value;
    // Both error replies come from a worker that still answers, so it is not killed. They stay
    // distinct because list_compute_devices counts Backend against the GPU and Message not.
    if (auto* error = std::get_if<protocol::Response::Error>(&frame.response.value))
      return worker_fail(WorkerError::Message{error->message});
    if (auto* error = std::get_if<protocol::Response::BackendError>(&frame.response.value))
      return worker_fail(WorkerError::Backend{error->message});
    return std::move(frame);
  }
  // The reader thread has ended, but the process may still be running; worker_died finds out
  // which.
  if (next.status == RecvStatus::Disconnected) return tl::unexpected(worker_died(handle));

  // Only a timeout gets this far. Were the worker left running, a late reply to this request would
  // be the next one read from replies_. The handle still has to be stopped to reap it.
  kill_worker_process(*handle.child_);
  if (log::enabled(log::Level::Error)) {
    auto native = take_native_output(*handle.tail_);
    std::string suffix =
        native.empty() ? "" : ". Native output before the hang:\n" + joined_lines(native);
    NORU_ERROR(kTarget, "Transcription worker (pid {}) did not answer {} within {}; killed it{}",
               handle.pid(), request_kind_label(request), format::duration_short(deadline), suffix);
  }
  return worker_fail(WorkerError::Timeout{deadline});
}

// Turns a lost connection into a Crashed error, waiting up to a second for the last stderr lines
// and up to another for the exit. If the first wait runs out, it goes on with the lines gathered
// so far.
WorkerError worker_died(WorkerHandle& handle) {
  Clock& clock = *handle.clock_;
  // The forwarder may still be reading the last lines the worker wrote before it ended.
  (void)handle.stderr_done_.recv_until(clock, clock.now() + kDeathWait);
  std::string description = handle.child_->process.with(
      [&](Process& process) {
        // A worker can close its output and live on, in which case there is no exit status to
        // describe and it is killed instead.
        if (auto status = wait_for_exit(process, clock, *handle.threads_, kDeathWait))
          return exit_description(*status);
        if (auto killed = process.kill(); !killed)
          NORU_WARN(kTarget, "Could not kill transcription worker (pid {}): {}", handle.pid(),
                    killed.error().message);
        return std::string("unresponsive after closing its output; killed");
      },
      OnPoison::recover());
  auto native = take_native_output(*handle.tail_);
  if (native.empty()) {
    NORU_ERROR(kTarget, "Transcription worker (pid {}) died: {}", handle.pid(), description);
    return WorkerError{WorkerError::Crashed{description}};
  }
  NORU_ERROR(kTarget, "Transcription worker (pid {}) died: {}. Native output before exit:\n{}",
             handle.pid(), description, joined_lines(native));
  // The log gets all the native lines, the error only the last: "exit code: 3" with a last line
  // "out of memory" becomes "exit code: 3: out of memory".
  return WorkerError{WorkerError::Crashed{fmt::format("{}: {}", description, native.back())}};
}

// ---- Supervisor ----

EngineSupervisor::EngineSupervisor(SupervisorOptions options)
    : clock_(options.clock != nullptr ? options.clock : &system_clock()),
      threads_(options.threads != nullptr ? options.threads : &default_thread_factory()),
      log_level_(options.log_level ? std::move(options.log_level)
                                   : std::function<std::uint8_t()>(log::max_level)),
      worker_command_(std::move(options.worker_command_for_tests)),
      gpu_allowed_(options.gpu_allowed) {}

// Returns a running process with its three pipe threads, but does not check that it answers;
// spawn_worker does that with Hello.
WorkerResult<WorkerHandle> EngineSupervisor::start_worker(bool cpu_only) {
  SpawnOptions spawn;
  if (worker_command_) {
    spawn.program = worker_command_->program.string();
  } else {
    // Without a configured command the worker is this same executable, told apart by the
    // --transcribe-worker argument.
    auto exe = current_exe();
    if (!exe) return worker_fail(WorkerError::Spawn{exe.error().message});
    spawn.program = exe->string();
  }
  spawn.args.push_back("--transcribe-worker");
  if (cpu_only) spawn.args.push_back("--cpu-only");
  if (worker_command_)
    spawn.args.insert(spawn.args.end(), worker_command_->trailing_args.begin(),
                      worker_command_->trailing_args.end());
  // The level is read at each spawn, so a change reaches workers started afterwards and not those
  // already running.
  spawn.env["NORU_TRANSCRIBE_WORKER_LOG"] = std::string(worker_log_level_name(log_level_()));
  // All three must be pipes, because the take_ calls below are dereferenced without a test.
  spawn.in = spawn.out = spawn.err = Stdio::Pipe;
  // A console program: on Windows it gets no console window; elsewhere the flag is ignored.
  spawn.creation_flags = kCreateNoWindow;
  auto process = Process::spawn(spawn);
  if (!process) return worker_fail(WorkerError::Spawn{process.error().message});

  // The pipe ends are taken out before the process is moved into the WorkerChild; the queue ends
  // are filled in once the channels exist.
  auto writer = std::make_shared<WriterEnds>(WriterEnds{*process->take_stdin(), {}});
  auto reader = std::make_shared<ReaderEnds>(ReaderEnds{*process->take_stdout(), {}});
  auto err = std::make_shared<ErrEnds>(ErrEnds{*process->take_stderr(), {}, nullptr});
  auto [request_tx, request_rx] = make_channel<protocol::FrameBuffer>();
  auto [reply_tx, reply_rx] = make_channel<ReplyFrame>();
  auto [done_tx, done_rx] = make_channel<StderrDone>();
  auto tail = std::make_shared<NativeOutputTail>();
  writer->requests = std::move(request_rx);
  reader->replies = std::move(reply_tx);
  err->done = std::move(done_tx);
  err->tail = tail;

  auto child = std::make_shared<WorkerChild>(std::move(*process), std::move(request_tx));
  // From here on the handle owns the worker, so leaving this function early stops it.
  WorkerHandle handle(*clock_, *threads_, std::move(reply_rx), std::move(done_rx), child, tail);

  // Each pipe thread ends by itself once its pipe or queue closes, which stop() brings about
  // by closing the input and reaping the worker; it then marks itself ended, so that stop()
  // can wait for it on the clock before joining it.
  auto started = [&]() -> Status {
    const std::pair<const char*, std::function<void()>> bodies[kPipeThreads] = {
        {"transcribe-worker-in", [writer] { writer_main(*writer); }},
        {"transcribe-worker-out", [reader] { reader_main(*reader); }},
        {"transcribe-worker-err",
         [err] {
           forward_worker_stderr(std::move(err->pipe), std::move(err->done), std::move(err->tail));
         }},
    };
    // Leaves the bodies as the only owners of the ends. If a thread fails to start, its ends then
    // close when this lambda returns; a reference kept here would hold the worker's input open and
    // make stop() wait out its whole grace period.
    writer.reset();
    reader.reset();
    err.reset();
    for (std::size_t i = 0; i < kPipeThreads; ++i) {
      // The flags are captured by shared pointer and set under the mutex that join_pipe_threads
      // waits with, so the wake-up cannot be missed.
      auto body = [body = bodies[i].second, ended = handle.ended_, i](std::stop_token) {
        body();
        std::lock_guard<std::mutex> lock(ended->mutex);
        ended->ended[i] = true;
        ended->changed.notify_all();
      };
      // A failed start leaves the lambda here; the threads already in the list are the ones stop()
      // has to end.
      handle.pipe_threads_.push_back(NORU_TRY(start_thread(
          *threads_, bodies[i].first, std::move(body), ThreadOptions{2 * 1024 * 1024})));
    }
    return {};
  }();
  // The ends of threads that did not start are closed by now, so the worker sees its input end.
  if (!started) {
    handle.stop();
    return worker_fail(WorkerError::Spawn{started.error().message});
  }
  return handle;
}

WorkerResult<WorkerHandle> EngineSupervisor::spawn_worker(bool cpu_only, bool list_devices) {
  WorkerHandle handle = NORU_TRY(start_worker(cpu_only));
  NORU_DEBUG(kTarget, "Started {}transcription worker (pid {})", cpu_only ? "CPU-only " : "",
             handle.pid());

  // Every error below leaves through `handle`, whose destruction stops the worker.
  protocol::Request hello{protocol::Request::Hello{list_devices}};
  auto frame = protocol::encode_request_frame(hello);
  if (!frame) return worker_fail(WorkerError::Message{frame.error().message});
  // A refused frame means the writer has already stopped, so the worker's exit explains more than
  // the failed send would.
  if (!handle.queue_request(std::move(*frame))) return tl::unexpected(worker_died(handle));
  ReplyFrame reply = NORU_TRY(await_reply(handle, hello, kHelloDeadline));
  auto* answer = std::get_if<protocol::Response::Hello>(&reply.response.value);
  // await_reply has already turned error replies into errors, so what is left here is a reply of
  // the wrong kind.
  if (answer == nullptr)
    return worker_fail(WorkerError::Message{fmt::format(
        "unexpected transcription worker response: {}", protocol::text_form(reply.response))});
  // A Hello answer without a device list leaves the cache as it was.
  if (answer->devices) update_device_cache(std::move(*answer->devices));
  return handle;
}

void EngineSupervisor::update_device_cache(std::vector<protocol::DeviceInfo> devices) {
  devices_.with(
      [&](std::optional<std::vector<protocol::DeviceInfo>>& cache) {
        // The first list is stored without a log line, since there is nothing to compare it with.
        if (cache && !same_devices(*cache, devices) && log::enabled(log::Level::Info)) {
          std::vector<std::string> names;
          for (const auto& device : devices)
            names.push_back(fmt::format("{} ({})", device.name, device.kind));
          NORU_INFO(kTarget, "kelvano-binding compute devices changed: [{}]",
                    fmt::join(names, ", "));
        }
        // Comes last because the comparison and the log line still read devices. It also runs when
        // the lists compare equal, which refreshes names and kinds.
        cache = std::move(devices);
      },
      OnPoison::recover());
}

std::optional<std::vector<protocol::DeviceInfo>> EngineSupervisor::cached_devices() {
  // Returns a copy, so the caller holds no lock while using the list.
  return devices_.with([](const auto& cache) { return cache; }, OnPoison::recover());
}

std::optional<std::vector<protocol::DeviceInfo>> EngineSupervisor::list_compute_devices() {
  // Lets one caller list at a time: a second one waits, then finds the cache filled and starts no
  // worker of its own.
  std::lock_guard<std::mutex> listing(listing_lock_);
  if (!cached_devices() && !gpu_unavailable()) {
    const bool gpu = gpu_allowed_;
    // The list arrives through the cache, which spawn_worker fills from the Hello answer. The
    // handle is needed no further, and its worker is stopped at the end of this block.
    auto handle = spawn_worker(!gpu, true);
    if (!handle) {
      const WorkerError& error = handle.error();
      NORU_ERROR(kTarget, "Could not start a transcription worker to list compute devices: {}",
                 error.text());
      // Only a worker that was allowed the GPU can count against it, and only by crashing, hanging
      // or reporting a backend failure. A failed spawn or a plain message leaves the mark alone,
      // so the next call tries again.
      if (gpu && (error.is<WorkerError::Crashed>() || error.is<WorkerError::Timeout>() ||
                  error.is<WorkerError::Backend>()))
        mark_gpu_unavailable(fmt::format(
            "a worker with GPU backends {} while listing compute devices", error.text()));
    }
  }
  return cached_devices();
}

bool EngineSupervisor::mark_gpu_unavailable(std::string_view reason) {
  // exchange returns the old value in the same step, so when several threads mark the GPU at once
  // only one of them logs it.
  const bool was = gpu_unavailable_.exchange(true);
  if (!was) NORU_WARN(kTarget, "Transcription GPU marked unavailable: {}", reason);
  return was;
}

bool EngineSupervisor::clear_gpu_unavailable(std::string_view reason) {
  const bool was = gpu_unavailable_.exchange(false);
  if (was) NORU_INFO(kTarget, "Transcription GPU no longer marked unavailable: {}", reason);
  return was;
}

void EngineSupervisor::cancel_in_flight() {
  // Goes up whether or not a request is in flight, and before the record is locked.
  generation_.fetch_add(1);
  in_flight_.with(
      [](std::optional<InFlight>& record) {
        if (!record) return;
        NORU_INFO(kTarget, "Cancelling the {} by stopping its worker (pid {})", record->label,
                  record->child->pid);
        // The kill normally ends the worker's output, so the reader thread drops its sender and a
        // waiting await_reply returns through worker_died. Reaping stays with the owner of the
        // handle.
        kill_worker_process(*record->child);
        // Clearing the record makes a second cancel find nothing to kill and drops this reference
        // to the child.
        record.reset();
      },
      OnPoison::recover());
}

}  // namespace noru::engine_supervisor
