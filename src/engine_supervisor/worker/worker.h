#pragma once
// The transcription worker process: a second copy of the executable that holds one model,
// reads request frames on standard input and answers each with one reply frame on its
// original standard output, while every log line goes to standard error.
// Built only into executables that also link an engine binding: the program, the test host and
// the test worker.

#include <functional>
#include <string>
#include <vector>

#include "engine_supervisor/protocol/frames.h"

namespace noru::engine_supervisor::worker {

// Ways in for the test worker; the program and the test host pass none.
struct WorkerHooksForTests {
  // Runs on the request reader with each frame read, before it is queued. An exception from
  // it stops the reader abnormally, as a fault inside the reader would.
  std::function<void(const protocol::RequestFrame&)> on_request_read;
};

// Runs the worker with the given arguments (program name included; only `--cpu-only` is read)
// and ends the process with its exit status: 0 the request channel closed cleanly, 1 a reply
// could not be written or the request reader stopped abnormally, 2 start-up failed. The
// request reader also ends the process itself (0 at a clean end of input, 1 for a broken
// request stream). Call once, from the main thread.
[[noreturn]] void worker_main(const std::vector<std::string>& args, WorkerHooksForTests hooks = {});

}  // namespace noru::engine_supervisor::worker

namespace noru {

// The worker with this process's own command line; ends the process with the worker's exit
// status.
[[noreturn]] void run_transcribe_worker();

}  // namespace noru
