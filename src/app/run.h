#pragma once
// The start of the desktop application and of the headless commands, and the worker's body.

#include "cli/cli.h"

namespace noru {

// Builds the application and runs its event loop on this thread; returns the exit status.
int run(CliArgs args);

// The transcription worker process; returns its exit status.
int run_transcribe_worker();

}  // namespace noru
