#include "engine_supervisor/worker/request_reader.h"

#include <unistd.h>

#include <cstdio>

#include "engine_supervisor/worker/worker_log.h"

namespace noru::engine_supervisor::worker {

void request_reader_main(Sender<protocol::RequestFrame> requests,
                         const std::function<void(const protocol::RequestFrame&)>& on_read) {
  // Nothing else in the process reads standard input; holding its lock says so.
  flockfile(stdin);
  protocol::FdSource fd(STDIN_FILENO);
  protocol::BufferedSource in(fd);
  const auto outcome = protocol::read_requests(in, [&](protocol::RequestFrame&& item) {
    if (on_read) on_read(item);
    return requests.send(std::move(item));
  });
  if (outcome.end == protocol::ReaderOutcome::End::ReadFailed && outcome.error)
    NORU_ERROR(kWorkerLogTarget, "Protocol read failed: {}", outcome.error->message);
  // At once, whatever the main loop is doing: its clean-up must not run.
  ::_exit(outcome.exit_status());
}

}  // namespace noru::engine_supervisor::worker
