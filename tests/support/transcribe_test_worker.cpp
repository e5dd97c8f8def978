// The transcription worker over the scripted engine, for tests that drive worker processes.
// `--reader-fault-on=<request>` (this program's own option) makes the request reader fail
// abnormally when it reads a request of that kind.

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine_supervisor/worker/worker.h"

namespace worker = noru::engine_supervisor::worker;
namespace pr = noru::engine_supervisor::protocol;

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--transcribe-worker") != 0) return 2;
  constexpr std::string_view kFaultOption = "--reader-fault-on=";
  std::vector<std::string> args(argv, argv + argc);
  worker::WorkerHooksForTests hooks;
  for (const auto& arg : args) {
    if (!arg.starts_with(kFaultOption)) continue;
    hooks.on_request_read = [kind =
                                 arg.substr(kFaultOption.size())](const pr::RequestFrame& frame) {
      if (pr::kRequestNames[frame.request.value.index()] == kind)
        throw std::runtime_error("injected reader fault");
    };
  }
  worker::worker_main(args, std::move(hooks));
}
