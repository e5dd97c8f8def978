#pragma once
// The worker's request reader, the body of the thread "transcribe-worker-in": reads request
// frames from standard input and queues them for the main loop. It ends the whole process
// itself: status 0 at a clean end of input, 1 after "Protocol read failed: {}" for a broken
// frame, 1 without a log when the main loop is gone.

#include <functional>

#include "core/sync/channel.h"
#include "engine_supervisor/protocol/frames.h"

namespace noru::engine_supervisor::worker {

inline constexpr const char* kReaderThreadName = "transcribe-worker-in";

// Never returns normally; if it unwinds, dropping `requests` tells the main loop.
// `on_read` (a test seam, usually empty) sees each frame before it is queued.
void request_reader_main(Sender<protocol::RequestFrame> requests,
                         const std::function<void(const protocol::RequestFrame&)>& on_read);

}  // namespace noru::engine_supervisor::worker
