#pragma once
// What a Process holds, shared by the platform-neutral members (process.cpp) and each
// platform's spawn, waits and kill.

#include <functional>
#include <map>
#include <optional>
#include <stop_token>

#include "core/process/process.h"
#include "core/sync/guarded.h"

namespace noru {

struct Process::State {
  struct Shared {
    std::optional<ExitStatus> status;
    std::optional<PipeWriter> in;
    std::optional<PipeReader> out;
    std::optional<PipeReader> err;
    std::map<int, PipeWriter> to_child;
    std::map<int, PipeReader> from_child;
    bool is_detached = false;
  };

  int pid = -1;
  UniqueFd handle;  // the pidfd on Linux, the process handle on Windows
  UniqueFd job;     // Windows: the job object of a `new_group` child
  bool is_group = false;
  Guarded<Shared> shared;
};

// The checks every platform makes before starting anything.
Status check_spawn_options(const SpawnOptions& options);

// What a watcher thread runs: blocks until the child ends (true), a stop request wakes it
// (false), or waiting on it fails.
using WaitForEnd = std::function<Result<bool>(std::stop_token)>;

// Runs `wait_for_end` on a thread named "process-wait" and waits on the clock until it hears of
// the end, `deadline` passes or `stop` is requested; then stops and joins that thread. A Clock
// wakes waiters on a condition variable, not on a descriptor or handle, hence the thread.
Status watch_exit(ThreadFactory& threads, Clock& clock, Clock::time_point deadline,
                  std::stop_token stop, const WaitForEnd& wait_for_end);

}  // namespace noru
