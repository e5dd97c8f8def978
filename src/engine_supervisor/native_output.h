#pragma once
// The worker's standard error: structured log records (0x01 LEVEL \t target \t message) are
// re-logged under `transcribe_worker`, every other line is the native engine's output and is
// logged whole. The last 64 lines are kept for error texts about a worker that died or hung.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"
#include "core/process/process.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"

namespace noru::engine_supervisor {

inline constexpr std::size_t kNativeOutputLines = 64;
// A longer line keeps its first 64 KiB; the rest is read and dropped, so a runaway line
// without a line feed cannot grow our memory.
inline constexpr std::size_t kStderrLineLimit = 64 * 1024;

// The last kNativeOutputLines lines of one worker's standard error, oldest first. Safe from any
// thread: the forwarder appends, the handle's owner copies.
class NativeOutputTail {
 public:
  void push(std::string line);
  // Every line held, structured ones included.
  std::vector<std::string> lines() const;

 private:
  mutable Guarded<std::deque<std::string>> lines_;
};

// A copy of the tail's lines that do not begin with 0x01, oldest first (empty lines kept).
std::vector<std::string> take_native_output(const NativeOutputTail& tail);

// A structured record of the worker's own log.
struct WorkerLogLine {
  log::Level level = log::Level::Info;  // an unknown level name counts as info
  std::string target;
  std::string message;
};

// The record a line holds: 0x01, then at least two tabs. Anything else is native output.
std::optional<WorkerLogLine> parse_worker_log_line(std::string_view line);

// One raw line (without its line feed) as text: invalid UTF-8 replaced by U+FFFD, then one
// trailing carriage return removed.
std::string stderr_line_text(std::string_view raw);

// Body of the thread "transcribe-worker-err": reads until the pipe ends, logs and keeps each
// line, then closes the pipe and sends one signal on `done` before dropping it.
struct StderrDone {};
void forward_worker_stderr(PipeReader pipe, Sender<StderrDone> done,
                           std::shared_ptr<NativeOutputTail> tail);

}  // namespace noru::engine_supervisor
