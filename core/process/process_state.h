#pragma once
// What a Process holds, shared by the platform-neutral members (process.cpp) and each
// platform's spawn, waits and kill.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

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

// A Clock wakes waiters on a condition variable, not on a descriptor or handle, so a watcher
// thread turns the child's exit signal into a report here.
struct ExitWatch {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool is_ended = false;
  std::optional<Error> error;

  // From the watcher thread: the child ended, or waiting on it failed with `failure`.
  void report(std::optional<Error> failure);
};

// Waits on the clock until `watch` hears of the end, `deadline` passes or `stop` is requested,
// then stops and joins `watcher`.
Status await_exit(ExitWatch& watch, Thread& watcher, Clock& clock, Clock::time_point deadline,
                  std::stop_token stop);

}  // namespace noru
