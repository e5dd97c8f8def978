#pragma once
// The worker's request reader, the body of the thread "transcribe-worker-in": reads request
// frames from standard input and queues them for the main loop. It ends the whole process
// itself: status 0 at a clean end of input, 1 after "Protocol read failed: {}" for a broken
// frame, 1 without a log when the main loop is gone.

#include <memory>

#include "engine_supervisor/worker/request_queue.h"

namespace noru::engine_supervisor::worker {

inline constexpr const char* kReaderThreadName = "transcribe-worker-in";

// Never returns normally; if it unwinds, the queue's sender is closed on the way out.
void request_reader_main(std::shared_ptr<RequestQueue> queue);

}  // namespace noru::engine_supervisor::worker
