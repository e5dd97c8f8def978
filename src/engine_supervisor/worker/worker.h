#pragma once
// The transcription worker process: a second copy of the executable that holds one model,
// reads request frames on standard input and answers each with one reply frame on its
// original standard output, while every log line goes to standard error.
//
// Built only into executables that also link an engine binding (the program and the test
// worker), so the entry is declared weak: other executables that carry the application
// library leave it undefined and say so.

#include <string>
#include <vector>

namespace noru::engine_supervisor::worker {

// Runs the worker with this process's own command line and returns its exit status:
// 0 the request queue closed cleanly, 1 a reply could not be written or the request reader
// stopped abnormally, 2 start-up failed. The request reader also ends the process itself
// (0 at a clean end of input, 1 for a broken request stream). Call once, from the main thread.
[[gnu::weak]] int run_worker_process();

// The same with the given arguments (program name included); only `--cpu-only` is read.
int worker_main(const std::vector<std::string>& args);

}  // namespace noru::engine_supervisor::worker
