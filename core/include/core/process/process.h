#pragma once
// Child processes: started from an argument vector (never through a shell), with each standard
// stream inherited, null or a pipe to us, and an owner that kills and reaps the child unless
// it is detached. Linux: posix_spawn and a pidfd. Windows: CreateProcessW with the command line
// quoted for the C runtime (a batch file's for cmd.exe), only the child's own standard handles
// inherited, and a job object for a group.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/thread/thread.h"

namespace noru {

// Our end of a pipe to a child's standard input. Use from one thread at a time.
class PipeWriter {
 public:
  explicit PipeWriter(UniqueFd fd) : fd_(std::move(fd)) {}

  // Writes a part of `data` and returns how much. A reader that has gone is an Io error
  // "Broken pipe (os error 32)", never a SIGPIPE.
  Result<std::size_t> write(std::span<const char> data);
  Status write_all(std::string_view data);
  // The child reads end of file once every copy of our end is closed.
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Our end of a pipe from a child's standard output or error. Use from one thread at a time.
class PipeReader {
 public:
  explicit PipeReader(UniqueFd fd) : fd_(std::move(fd)) {}

  // The descriptor, for a reader that polls it beside a wake-up; still owned here.
  NativeHandle native_handle() const { return fd_.get(); }

  // Reads what is there, blocking until something is; 0 at end of file.
  Result<std::size_t> read(std::span<char> buffer);
  // Reads until the child closes its end.
  Result<std::string> read_to_end();
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// What a child's standard stream is connected to.
enum class Stdio {
  Inherit,  // ours
  Null,     // /dev/null (NUL on Windows)
  Pipe,     // a pipe whose other end the Process hands out
};

// Extra pipes go to descriptors 3 ... kMaxExtraFd - 1 of the child (Linux only: a Windows
// child has no numbered descriptors, so a spawn with extra pipes is refused there).
inline constexpr int kMaxExtraFd = 64;

// A pipe beyond the standard streams, at a fixed descriptor number of the child.
struct ExtraPipe {
  enum class Direction {
    ToChild,    // the child reads; we get a PipeWriter
    FromChild,  // the child writes; we get a PipeReader
  };
  int child_fd = 3;  // above the standard streams, below kMaxExtraFd
  Direction direction = Direction::ToChild;
};

struct SpawnOptions {
  // A name without a slash is looked up on our PATH.
  std::string program;
  // argv[1...]; argv[0] is `program`.
  std::vector<std::string> args;
  // Changes to our environment: a value sets the variable, none removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Empty: our working folder.
  std::filesystem::path cwd;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // Each at its own descriptor number; our ends stay close-on-exec, so no other child
  // holds them and the child reads end of file once we close ours or end.
  std::vector<ExtraPipe> extra_pipes;
  // Windows: CreateProcessW's creation flags, passed through (kCreateNoWindow, say); ignored
  // elsewhere.
  std::uint32_t creation_flags = 0;
  // The child and every process it starts form a group that kill() ends as one: a process
  // group on Linux, a job object on Windows.
  bool new_group = false;
};

// CREATE_NO_WINDOW: a console program started without a console window of its own.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// How a child ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> code;    // it exited with this status (on Windows, also when killed: 1)
  std::optional<int> signal;  // a signal ended it (never on Windows)

  bool success() const { return code == 0; }
  // "exit code 3" or "signal 9", for logs.
  std::string text() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The absolute path of the running executable, as the OS knows it (/proc/self/exe, the
// module's file name on Windows), never
// argv[0] or a PATH search, so that only this program can be started as its own child.
Result<std::filesystem::path> current_exe();

// "killed by signal 9 (SIGKILL)": the number, then "SIG" and the signal's abbreviation;
// "killed by signal 77" for a number without one.
std::string signal_description(int signal);

// A running or ended child, reaped exactly once whichever call sees it end first.
// Waits, kill and the stream hand-outs are safe from any thread; moving and destroying are
// not. Destroying it while the child runs kills and reaps it, unless detach() was called.
class Process {
 public:
  // Starts the child. Windows looks a bare name up on PATH (never in the current folder, with
  // ".exe" added when it has no extension) and runs a .bat or .cmd program through cmd.exe,
  // refusing an argument that cmd.exe could expand or split (InvalidInput). Linux: the first
  // call of the process also sets SIGPIPE to be ignored for the whole process (a write to a
  // gone reader then fails with EPIPE instead of killing us); the child starts with SIGPIPE at
  // its default and no signal blocked. No descriptor of ours reaches the child besides its
  // three standard streams and its extra pipes. A NUL byte in the program, an argument or the
  // environment is refused (InvalidInput), never cut there. Errors carry the OS text, e.g.
  // NotFound "No such file or directory (os error 2)" for a missing program or folder.
  static Result<Process> spawn(const SpawnOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  int pid() const;

  // The parent's end of each piped stream, once; empty when not piped or already taken.
  std::optional<PipeWriter> take_stdin();
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();
  // Our end of the extra pipe at the child's `child_fd`, once; empty when there is none of
  // that direction or it was taken.
  std::optional<PipeWriter> take_pipe_to(int child_fd);
  std::optional<PipeReader> take_pipe_from(int child_fd);

  // Blocks until the child ends. Every call after the first returns the same status.
  Result<ExitStatus> wait();
  // The status when the child has ended, else empty. Never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout` of real time; empty when the child still runs.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Waits until `deadline` on `clock`; empty when it passes with the child still running,
  // Cancelled when `stop` is requested first. The child is watched by a short-lived thread
  // from `threads`, so a FakeClock drives the deadline.
  Result<std::optional<ExitStatus>> wait_until(Clock& clock, Clock::time_point deadline,
                                               std::stop_token stop = {},
                                               ThreadFactory& threads = default_thread_factory());

  // Sends SIGKILL (to the whole group of a `new_group` child that has not been reaped);
  // Windows terminates the process, or its job, with exit code 1. A child that has already
  // ended is fine.
  Status kill();
  // Leaves the child running when this is destroyed. It stays unreaped (a zombie once it
  // exits) until our process ends, so only for children that outlive their owner.
  void detach();

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  void end_child();

  std::unique_ptr<State> state_;
};

}  // namespace noru
