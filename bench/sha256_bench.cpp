// SHA-256 of a 1 GiB file: the download check's hashing against the `sha256sum` tool on the
// same file in the same run. Both read the file from the page cache after a warm-up read.

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "core/env/env.h"
#include "core/process/process.h"
#include "managers/model/download/verify.h"
#include "noru_test/temp_dir.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{1} << 30;

// What `sha256sum F` prints before the file name.
noru::Result<std::string> reference_digest(const std::string& tool, const std::string& path) {
  noru::SpawnOptions options{.program = tool, .args = {path}};
  options.in = noru::Stdio::Null;
  options.out = noru::Stdio::Pipe;
  noru::Process child = NORU_TRY(noru::Process::spawn(options));
  std::string out = NORU_TRY(child.take_stdout()->read_to_end());
  const noru::ExitStatus status = NORU_TRY(child.wait());
  if (!status.success() || out.size() < 64)
    return noru::fail(noru::ErrorKind::Internal, "sha256sum ended with {}", status.text());
  return out.substr(0, 64);
}

// Pseudo-random bytes, so that nothing along the way has an easy time.
bool write_fixture(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t written = 0; written < kFileBytes; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  auto found = noru::find_on_path(noru::process_environment(), "sha256sum");
  if (!found) {
    std::printf("the sha256sum tool is not installed: nothing to compare against, not timed\n");
    return 0;
  }
  const std::string tool = found->string();
  noru::test_support::TempDir dir;
  const std::string path = (dir / "model.gguf").string();
  if (!write_fixture(path)) {
    std::printf("could not write the 1 GiB fixture in %s\n", dir.path().c_str());
    return 1;
  }
  // Check the digest before trusting a time (this also brings the file into the page cache).
  auto ours = noru::sha256_file_hex(path);
  auto theirs = reference_digest(tool, path);
  if (!ours || !theirs || *ours != *theirs) {
    std::printf("digests differ: ours %s, sha256sum %s\n",
                ours ? ours->c_str() : ours.error().message.c_str(),
                theirs ? theirs->c_str() : theirs.error().message.c_str());
    return 1;
  }
  std::printf("both give %s\n", ours->c_str());

  benchmark::RegisterBenchmark("sha256/1GiB/ours",
                               [&path](benchmark::State& state) {
                                 for (auto _ : state)
                                   benchmark::DoNotOptimize(noru::sha256_file_hex(path));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark("sha256/1GiB/sha256sum",
                               [&path, &tool](benchmark::State& state) {
                                 for (auto _ : state)
                                   benchmark::DoNotOptimize(reference_digest(tool, path));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\nspeed against sha256sum (1 GiB from the page cache):\n");
  reporter.speed_up("SHA-256 of 1 GiB vs sha256sum", {"sha256/1GiB/ours/iterations:1/real_time"},
                    {"sha256/1GiB/sha256sum/iterations:1/real_time"}, "goal >= 0.95x");
  benchmark::Shutdown();
  return 0;
}
