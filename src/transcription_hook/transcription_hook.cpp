/*
 * Runs an external program over a text and hands back what it printed, or the text itself when
 * that fails or there is no program to run. One thread feeds standard input and two drain the
 * outputs, while the calling thread sleeps on a mutex-guarded state until they are all done, one
 * fails, the deadline passes or a stop is requested. Once the pipes are finished, the child's exit
 * is awaited under the same deadline. Without an exit status the process group is killed before
 * the threads are cleared, since they may be blocked on its pipes.
 */
#include "transcription_hook/transcription_hook.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/format/format.h"
#include "core/log/log.h"
#include "core/process/process.h"
#include "core/thread/thread.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "engine_supervisor/supervisor.h"
#include "folders/folders.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// What the three pipe threads tell the waiting one.
struct HookIo {
  std::mutex mutex;
  std::condition_variable_any changed;
  int pending = 0;             // tasks not finished yet
  std::optional<Error> error;  // the first failure
  std::string out;
  std::string err;

  // Called once for each task, on its own thread or by `start` when no thread came up. Later
  // failures are dropped, so the caller reports what went wrong first.
  void finish(std::optional<Error> failure) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (failure && !error) error = std::move(failure);
      --pending;
    }
    changed.notify_all();
  }
};

// Reads `pipe` to its end into `into`. Past `limit` bytes the read fails when `is_bounded`,
// else the rest is dropped while the pipe is still drained.
Status drain(PipeReader& pipe, std::string& into, std::size_t limit, bool is_bounded) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const std::size_t n = NORU_TRY(pipe.read(buffer));
    if (n == 0) return {};
    // `into` never grows past `limit`, so the subtraction below can't wrap. With a limit of 16, 10
    // bytes held and 8 read, 6 are kept; later rounds append 0 and only keep the program from
    // blocking on a full pipe.
    if (into.size() + n > limit) {
      if (is_bounded)
        return fail(ErrorKind::Protocol, "standard output is larger than {} MiB", limit >> 20);
      into.append(buffer.data(), limit - into.size());
      continue;
    }
    into.append(buffer.data(), n);
  }
}

std::string without_one_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

Result<std::string> run_hook_program(const fs::path& program, std::string_view text, Clock& clock,
                                     Clock::time_point deadline, std::stop_token stop) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(program, ec);
  if (ec) return fail(ErrorKind::Io, ec.message());
  SpawnOptions options{.program = absolute.string(),
                       .in = Stdio::Pipe,
                       .out = Stdio::Pipe,
                       .err = Stdio::Pipe,
                       // So that a kill also ends what the program started, which may hold
                       // its pipes open.
                       .new_group = true};
  Process process = NORU_TRY(Process::spawn(options));
  std::optional<PipeWriter> in = process.take_stdin();
  if (!in) return fail(ErrorKind::Internal, "stdin not piped");
  std::optional<PipeReader> out = process.take_stdout();
  std::optional<PipeReader> err = process.take_stderr();
  if (!out || !err) return fail(ErrorKind::Internal, "stdout not piped");

  HookIo io;
  std::vector<Thread> tasks;
  auto start = [&](std::string name, std::function<Status()> task) -> Status {
    {
      std::lock_guard<std::mutex> lock(io.mutex);
      // Counted before the thread exists, so a quick task can't bring the count below zero and the
      // waiter can't see 0 while a started task still runs.
      ++io.pending;
    }
    auto thread = start_thread(
        default_thread_factory(), std::move(name), [&io, task = std::move(task)](std::stop_token) {
          auto done = task();
          io.finish(done ? std::nullopt : std::optional<Error>(std::move(done.error())));
        });
    if (!thread) {
      // Takes back the count of a task that never ran; its error reaches the caller through the
      // return value instead.
      io.finish(std::nullopt);
      return tl::unexpected(std::move(thread.error()));
    }
    tasks.push_back(std::move(*thread));
    return {};
  };
  // The program may write much before it reads: its input goes in beside the reading.
  Status started = start("hook-stdin", [&] {
    Status written = in->write_all(text);
    // Gives the program its end of input, also after a failed write; one that reads to the end
    // would otherwise wait until the deadline.
    in->close();
    return written;
  });
  if (started)
    started = start("hook-stdout", [&] { return drain(*out, io.out, kMaxHookOutputBytes, true); });
  if (started)
    started = start("hook-stderr", [&] { return drain(*err, io.err, kMaxHookOutputBytes, false); });

  // The child stays unreaped until its pipes are done, so that a kill still finds its group.
  WaitResult waited = WaitResult::Ready;
  std::optional<Error> error;
  if (started) {
    std::unique_lock<std::mutex> lock(io.mutex);
    // One failure is enough to wake: after too much standard output, say, the other tasks may stay
    // blocked until the kill below.
    waited = clock.wait_until(lock, io.changed, deadline, stop,
                              [&] { return io.pending == 0 || io.error.has_value(); });
    error = io.error;
  } else {
    error = started.error();
  }
  std::optional<ExitStatus> status;
  if (waited == WaitResult::Ready && !error) {
    // Closed pipes don't mean an exit, as a program can close its outputs and run on, so this wait
    // has the deadline too.
    auto ended = process.wait_until(clock, deadline, stop);
    if (!ended && ended.error().kind == ErrorKind::Cancelled) {
      waited = WaitResult::Stopped;
    } else if (!ended) {
      error = std::move(ended.error());
    } else if (!*ended) {
      waited = WaitResult::TimedOut;
    } else {
      status = **ended;
    }
  }
  if (!status) {
    // Ends the program and what it started, so its pipes close and every task comes back.
    (void)process.kill();
    tasks.clear();
  }
  if (waited == WaitResult::Stopped) return fail(ErrorKind::Cancelled, "cancelled");
  if (waited == WaitResult::TimedOut) return fail(ErrorKind::Unavailable, "timed out");
  if (error) return tl::unexpected(std::move(*error));
  // From here `io` is read without its mutex, so the threads have to be gone first.
  tasks.clear();

  if (!status->success()) {
    const std::string stderr_text = utf::decode_lossy(io.err);
    return fail(
        ErrorKind::Unavailable, "exited with {}: {}", engine_supervisor::exit_description(*status),
        utf::prefix_at_boundary(unicode::trim_white_space(stderr_text), kMaxLoggedHookErrorBytes));
  }
  return without_one_line_feed(utf::decode_lossy(io.out));
}

std::string run_transcription_hook(const shell::AppHandle& app, std::string text,
                                   std::stop_token stop) {
  return run_transcription_hook(app, std::move(text), std::move(stop), kTranscriptionHookLimit);
}

std::string run_transcription_hook(const shell::AppHandle& app, std::string text,
                                   std::stop_token stop, Clock::duration limit) {
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return text;
  const fs::path hook = *data_dir / "hooks" / "transcription";
  if (text.empty()) return text;
  std::error_code ec;
  // The status follows symbolic links, and with `ec` a missing file yields false here instead of
  // an exception.
  if (!fs::is_regular_file(fs::status(hook, ec))) return text;

  Clock& clock = app.clock();
  auto output = run_hook_program(hook, text, clock, clock.now() + limit, std::move(stop));
  if (output) return std::move(*output);
  if (output.error().kind != ErrorKind::Cancelled)
    NORU_ERROR(kTranscriptionHookTarget, "Transcription hook failed, using original text: {}",
               format::with_causes(output.error()));
  return text;
}

}  // namespace noru
