// The entry of every process the executable becomes: the desktop application, the
// transcription worker and the headless one-shot commands.

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/run.h"
#include "cli/cli.h"
#include "core/env/env.h"
#include "engine_supervisor/worker/worker.h"
#include "entry/entry.h"

int main(int argc, char** argv) {
  // Before any thread exists: setenv is not thread-safe, and the worker inherits it.
  noru::apply_vulkan_policy(noru::process_environment());

  const std::vector<std::string> args(argv, argv + argc);
  if (noru::select_mode(args) == noru::Mode::Worker) noru::run_transcribe_worker();

  auto parsed = noru::parse_cli_args(args);
  if (auto* help = std::get_if<noru::CliHelp>(&parsed)) {
    std::fwrite(help->text.data(), 1, help->text.size(), stdout);
    return noru::kHelpExitStatus;
  }
  if (auto* usage = std::get_if<noru::CliUsageError>(&parsed)) {
    std::fwrite(usage->text.data(), 1, usage->text.size(), stderr);
    return noru::kUsageExitStatus;
  }
  return noru::run(std::get<noru::CliArgs>(std::move(parsed)), noru::in_process_engine());
}
