// A launch of the program as far as the single-instance hand-over goes, for the two-process
// test: `second_launch_child <socket folder> [args...]` hands its command line to the running
// instance and exits 0, or exits 3 when it became the instance itself (and released it).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugins/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  noru::shell::SingleInstanceConfig config;
  config.fallback_dir = argv[1];
  config.user = ::geteuid();
  noru::shell::LaunchRequest launch{{argv[0]}, std::filesystem::current_path().string()};
  for (int i = 2; i < argc; ++i) launch.args.emplace_back(argv[i]);

  auto acquired = noru::shell::acquire_single_instance(config, launch);
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().message.c_str());
    return 1;
  }
  return std::holds_alternative<noru::shell::AnotherInstanceRuns>(*acquired) ? 0 : 3;
}
