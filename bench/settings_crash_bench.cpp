// The long run of the settings crash test: hundreds of SIGKILLs of the settings crash child at
// random moments, each followed by a read of the store file, which must be one of the records
// the child saved. Not a timing: it prints what it found and fails on the first bad file.
//
//   settings_crash_bench [--kills=N] [--seed=S]   (other flags, such as --benchmark_*, are ignored)

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "noru_test/temp_dir.h"
#include "settings_crash_rounds.h"

int main(int argc, char** argv) {
  int kills = 200;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--kills=")) kills = std::stoi(std::string(arg.substr(8)));
    if (arg.starts_with("--seed=")) seed = std::stoull(std::string(arg.substr(7)));
  }
  noru::test_support::TempDir dir;
  const auto run =
      noru::test_support::run_crash_rounds(NORU_SETTINGS_CRASH_CHILD, dir.path(), kills, seed);
  std::printf(
      "settings crash: %d kills (seed %llu), %zu records saved, %d kills inside a file write\n",
      run.kills, static_cast<unsigned long long>(seed), run.saved_records,
      run.kills_inside_a_write);
  for (const auto& failure : run.failures) std::printf("FAILED: %s\n", failure.c_str());
  const bool ok = run.failures.empty() && run.kills == kills;
  std::printf("settings crash: %s\n", ok ? "every file read back as a saved record" : "FAILED");
  return ok ? 0 : 1;
}
