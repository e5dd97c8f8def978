// The long run of the history crash test: hundreds of SIGKILLs of the history crash child
// (retention `never`) at random moments of its saves, each followed by an open of the history,
// PRAGMA integrity_check and a look for every entry whose save returned. Not a timing: it
// prints what it found and fails on the first bad database.
//
//   history_crash_bench [--kills=N] [--seed=S]   (other flags, such as --benchmark_*, are ignored)

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "history_crash_rounds.h"
#include "noru_test/temp_dir.h"

int main(int argc, char** argv) {
  int kills = 200;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--kills=")) kills = std::stoi(std::string(arg.substr(8)));
    if (arg.starts_with("--seed=")) seed = std::stoull(std::string(arg.substr(7)));
  }
  noru::test_support::TempDir dir;
  const auto run = noru::test_support::run_history_crash_rounds(NORU_HISTORY_CRASH_CHILD,
                                                                dir.path(), kills, seed);
  std::printf(
      "history crash: %d kills (seed %llu), %zu entries saved, %d kills inside a transaction\n",
      run.kills, static_cast<unsigned long long>(seed), run.saved_entries,
      run.kills_inside_a_transaction);
  for (const auto& failure : run.failures) std::printf("FAILED: %s\n", failure.c_str());
  const bool ok = run.failures.empty() && run.kills == kills;
  std::printf("history crash: %s\n",
              ok ? "every kill left an intact history with every saved entry" : "FAILED");
  return ok ? 0 : 1;
}
