#include "engine_supervisor/worker/request_reader.h"

#include <unistd.h>

#include <cstdio>

#include "engine_supervisor/worker/worker_log.h"

namespace noru::engine_supervisor::worker {
namespace {

// Closes the sender however the reader leaves, so the main loop never waits on a dead one.
struct SenderGuard {
  std::shared_ptr<RequestQueue> queue;
  ~SenderGuard() { queue->close_sender(); }
};

}  // namespace

void request_reader_main(std::shared_ptr<RequestQueue> queue) {
  SenderGuard guard{queue};
  // Nothing else in the process reads standard input; holding its lock says so.
  flockfile(stdin);
  protocol::FdSource fd(STDIN_FILENO);
  protocol::BufferedSource in(fd);
  const auto outcome = protocol::read_requests(
      in, [&](protocol::RequestFrame&& item) { return queue->push(std::move(item)); });
  if (outcome.end == protocol::ReaderOutcome::End::ReadFailed && outcome.error)
    NORU_ERROR(kWorkerLogTarget, "Protocol read failed: {}", outcome.error->message);
  // At once, whatever the main loop is doing: its clean-up must not run.
  ::_exit(outcome.exit_status());
}

}  // namespace noru::engine_supervisor::worker
