#pragma once
// SIGINT and SIGTERM end the desktop application the ordinary way: the event loop exits with
// status 0 (and the windows' browsers end with it).

#include "core/error/error.h"
#include "core/process/process.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"

namespace noru {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts later.
// Call on the main thread before any other thread exists; children start with nothing blocked.
Status block_exit_signals();

// Reads the blocked signals on a thread named "exit-signals" and asks the application to exit
// with status 0 for each. Destroying it stops and joins that thread. Use from one thread.
class ExitSignalWatch {
 public:
  static Result<ExitSignalWatch> start(shell::AppHandle app,
                                       ThreadFactory& threads = default_thread_factory());

 private:
  ExitSignalWatch(UniqueFd signals, UniqueFd wake)
      : signals_(std::move(signals)), wake_(std::move(wake)) {}

  UniqueFd signals_;  // a signalfd for SIGINT and SIGTERM
  UniqueFd wake_;     // an eventfd that a stop request writes
  Thread thread_;     // last member: stopped and joined before the descriptors close
};

}  // namespace noru
