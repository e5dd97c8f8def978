#pragma once
// The start of the desktop application and of the headless commands, and the worker's body.

#include <functional>

#include "cli/cli.h"
#include "shell/app.h"

namespace noru {

// Ways in for a program that drives the application from outside (the test host); the
// shipped program passes none.
struct RunHooks {
  // Gets the builder once everything is added, just before it builds.
  std::function<void(shell::Builder&)> customize;
  // Runs on the main thread right after the set-up hook succeeded.
  std::function<void(const shell::AppHandle&)> on_ready;
};

// Builds the application and runs its event loop on this thread; returns the exit status.
int run(CliArgs args, RunHooks hooks = {});

// The transcription worker process; returns its exit status.
int run_transcribe_worker();

}  // namespace noru
