/*
 * Holds the parts of child process handling that need no system calls of their own: option checks,
 * whole-stream pipe helpers, the wait with a deadline, and the ownership rules of Process. A
 * Process owns its child: destroying it or assigning over it kills and reaps the child unless
 * detach() was called. The pipe ends sit in shared state behind a lock, and each can be taken
 * once. watch_exit() blocks in a helper thread, so that the calling thread can also react to a
 * deadline or a stop request.
 */
#include "core/process/process.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/log/log.h"
#include "process_state.h"

namespace noru {
namespace {

constexpr std::string_view kTarget = "noru::process";

// The system takes these texts as C strings, which end at the first NUL, so the child would get a
// shortened value.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What the watcher thread tells the waiting one.
struct ExitWatch {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool is_ended = false;
  std::optional<Error> error;

  // The child ended, or waiting on it failed with `failure`.
  void report(std::optional<Error> failure) {
    std::lock_guard<std::mutex> lock(mutex);
    error = std::move(failure);
    is_ended = true;
    changed.notify_all();
  }
};

}  // namespace

Status watch_exit(ThreadFactory& threads, Clock& clock, Clock::time_point deadline,
                  std::stop_token stop, const WaitForEnd& wait_for_end) {
  ExitWatch watch;
  Thread watcher =
      NORU_TRY(start_thread(threads, "process-wait", [&watch, &wait_for_end](std::stop_token st) {
        auto ended = wait_for_end(std::move(st));
        if (!ended) {
          watch.report(std::move(ended.error()));
        } else if (*ended) {
          // A result of false means the wait was told to stop while the child still ran, so
          // nothing is reported.
          watch.report(std::nullopt);
        }
      }));
  WaitResult result;
  {
    // The lock must be released before the join below, because the watcher needs the same mutex in
    // report().
    std::unique_lock<std::mutex> lock(watch.mutex);
    result = clock.wait_until(lock, watch.changed, deadline, stop, [&] { return watch.is_ended; });
  }
  watcher.request_stop();
  watcher.join();
  // After the join no other thread touches `watch`, so it is read without the lock. A failed wait
  // takes precedence over a stop.
  if (watch.error) return tl::unexpected(*watch.error);
  if (result == WaitResult::Stopped)
    return fail(ErrorKind::Cancelled, "wait for the child stopped");
  // Success covers a passed deadline as well as an ended child; the caller has to ask for the
  // status to tell them apart.
  return {};
}

Status check_spawn_options(const SpawnOptions& options) {
  if (options.program.empty()) return fail(ErrorKind::InvalidInput, "no program to start");
  if (has_nul(options.program))
    return fail(ErrorKind::InvalidInput, "program name contains a NUL byte");
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return fail(ErrorKind::InvalidInput, "argument contains a NUL byte");
  }
  for (const auto& [name, value] : options.env) {
    // An equals sign would move the split between name and value: name "A=B" with value "c" would
    // be read as A set to "B=c".
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return fail(ErrorKind::InvalidInput, "invalid environment variable name `{}`", name);
    if (value && has_nul(*value))
      return fail(ErrorKind::InvalidInput, "environment variable `{}` contains a NUL byte", name);
  }
  for (std::size_t i = 0; i < options.extra_pipes.size(); ++i) {
    const int fd = options.extra_pipes[i].child_fd;
    // Numbers 0 to 2 belong to the standard streams, which have options of their own.
    if (fd < 3 || fd >= kMaxExtraFd)
      return fail(ErrorKind::InvalidInput, "extra pipe descriptor {} is outside 3 to {}", fd,
                  kMaxExtraFd - 1);
    for (std::size_t j = 0; j < i; ++j) {
      if (options.extra_pipes[j].child_fd == fd)
        return fail(ErrorKind::InvalidInput, "extra pipe descriptor {} is given twice", fd);
    }
  }
  return {};
}

Status PipeWriter::write_all(std::string_view data) {
  while (!data.empty()) {
    // One write may take only part of the data, so the loop goes on with the rest. After an error,
    // the earlier parts have already been sent.
    const std::size_t n = NORU_TRY(write(std::span<const char>(data.data(), data.size())));
    data.remove_prefix(n);
  }
  return {};
}

Result<std::string> PipeReader::read_to_end() {
  std::string out;
  char buffer[16384];
  for (;;) {
    const std::size_t n = NORU_TRY(read(buffer));
    // Zero bytes mean the end of the stream, which comes once every copy of the write end is
    // closed. A grandchild that inherited one can keep this waiting after the child has ended.
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

std::string ExitStatus::text() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) return fmt::format("signal {}", *signal);
  return "unknown status";
}

// --- Process ---

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The old child is ended before its state is replaced, so this assignment can block until that
    // child is reaped.
    end_child();
    state_ = std::move(other.state_);
  }
  return *this;
}

Process::~Process() { end_child(); }

void Process::end_child() {
  // A moved-from Process has no state and no child to end.
  if (!state_) return;
  bool is_detached =
      state_->shared.with([](State::Shared& s) { return s.is_detached; }, OnPoison::recover());
  if (!is_detached) {
    // wait() blocks without a limit, so it runs only once kill() has succeeded. It reaps the
    // child, which would otherwise stay a zombie.
    if (auto killed = kill(); !killed)
      NORU_WARN(kTarget, "could not kill child {}: {}", state_->pid, killed.error().message);
    else if (auto waited = wait(); !waited)
      NORU_WARN(kTarget, "could not reap child {}: {}", state_->pid, waited.error().message);
  }
  // Also closes the pipe ends nobody took, for a detached child too.
  state_.reset();
}

int Process::pid() const { return state_->pid; }

// The first call gets the pipe and later calls get nothing. Destroying the taken writer closes our
// end, which lets the child see the end of its input.
std::optional<PipeWriter> Process::take_stdin() {
  return state_->shared.with([](State::Shared& s) { return std::exchange(s.in, std::nullopt); },
                             OnPoison::recover());
}

std::optional<PipeReader> Process::take_stdout() {
  return state_->shared.with([](State::Shared& s) { return std::exchange(s.out, std::nullopt); },
                             OnPoison::recover());
}

std::optional<PipeReader> Process::take_stderr() {
  return state_->shared.with([](State::Shared& s) { return std::exchange(s.err, std::nullopt); },
                             OnPoison::recover());
}

std::optional<PipeWriter> Process::take_pipe_to(int child_fd) {
  return state_->shared.with(
      [child_fd](State::Shared& s) -> std::optional<PipeWriter> {
        // Removes the entry, so a second call with the same number finds nothing, just like a
        // number that was never set up.
        auto node = s.to_child.extract(child_fd);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
      },
      OnPoison::recover());
}

std::optional<PipeReader> Process::take_pipe_from(int child_fd) {
  return state_->shared.with(
      [child_fd](State::Shared& s) -> std::optional<PipeReader> {
        auto node = s.from_child.extract(child_fd);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
      },
      OnPoison::recover());
}

void Process::detach() {
  state_->shared.with([](State::Shared& s) { s.is_detached = true; }, OnPoison::recover());
}

}  // namespace noru
