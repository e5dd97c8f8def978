// Discovery on start-up: a models folder of custom GGUF and .bin files, and a hub cache of
// repositories whose snapshots link into their blobs. Each side runs at four sizes around the
// 200 files and 50 repositories a heavy user has; the time per file should stay flat.

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/discovery.h"
#include "noru_test/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const noru::DiscoveryCatalog& empty_catalog() {
  static const std::vector<noru::CatalogEntry> entries;
  static const noru::DiscoveryCatalog catalog{entries, ""};
  return catalog;
}

std::string model_bytes(int i) {
  return noru::gguf::gguf_bytes(
      noru::gguf::speech_model(fmt::format("Custom {}", i), "whisper", {"en", "de", "fr"}));
}

// `count` files, three in four GGUF with metadata to read, the rest .bin.
void fill_models_dir(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const bool gguf = i % 4 != 3;
    noru::test_support::write_file(dir / fmt::format("custom-{:04}.{}", i, gguf ? "gguf" : "bin"),
                                   model_bytes(i));
  }
}

// `count` repositories, each with refs/main, one snapshot and its model as a link to the blob.
void fill_hub_cache(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path repo = root / fmt::format("models--owner{}--asr-{}", i % 7, i);
    const std::string commit = fmt::format("{:040x}", i + 1);
    const std::string blob = fmt::format("{:064x}", i + 1);
    noru::test_support::write_file(repo / "refs" / "main", commit);
    noru::test_support::write_file(repo / "blobs" / blob, model_bytes(i));
    fs::create_directories(repo / "snapshots" / commit);
    fs::create_symlink(fs::path("../../blobs") / blob,
                       repo / "snapshots" / commit / fmt::format("asr-{}.gguf", i));
  }
}

void per_file(benchmark::State& state) {
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}

void models_folder(benchmark::State& state) {
  noru::test_support::TempDir dir;
  fill_models_dir(dir / "models", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    noru::ModelRegistry registry;
    const noru::Status status =
        noru::discover_custom_models(dir / "models", registry, empty_catalog());
    if (!status || registry.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("discovery missed files");
    benchmark::DoNotOptimize(registry);
  }
  per_file(state);
}

void hub_cache(benchmark::State& state) {
  noru::test_support::TempDir dir;
  fill_hub_cache(dir / "hub", static_cast<int>(state.range(0)));
  const std::vector<fs::path> roots{dir / "hub"};
  for (auto _ : state) {
    noru::ModelRegistry registry;
    noru::discover_hub_cache_models(registry, roots, empty_catalog());
    if (registry.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("discovery missed repositories");
    benchmark::DoNotOptimize(registry);
  }
  per_file(state);
}

}  // namespace

BENCHMARK(models_folder)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(hub_cache)
    ->Arg(12)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

int main(int argc, char** argv) {
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\ngrowth (time per file at the largest size / at the smallest; flat is 1):\n");
  reporter.cost("models folder, 400 files / 50", {"models_folder/400/real_time"},
                {"models_folder/50/real_time"}, "8x total is flat per file");
  reporter.cost("hub cache, 100 repositories / 12", {"hub_cache/100/real_time"},
                {"hub_cache/12/real_time"}, "8.3x total is flat per repository");
  benchmark::Shutdown();
  return 0;
}
