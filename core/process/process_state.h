#pragma once
// What a Process holds, shared by the platform-neutral members (process.cpp) and each
// platform's spawn, waits and kill.

#include <map>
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

}  // namespace noru
