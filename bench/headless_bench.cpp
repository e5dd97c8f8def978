// `noru --transcribe-file` of 10 s of tone speech with the engine's compute time fixed (the
// model's kelvano.compute_ms): the process's wall time minus the load and run times it reports
// is what the program itself costs. The reference is the same executable doing nothing but
// printing its help (`noru --help`), the floor of any run. Goal: at most 100 ms of overhead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process/process.h"
#include "gguf_writer/gguf_writer.h"
#include "noru_test/temp_dir.h"
#include "speech_signal/speech_signal.h"

namespace {

namespace fs = std::filesystem;
using noru::test_support::TempDir;

constexpr std::uint32_t kComputeMs = 300;

// A home with the fixed-cost model and a 10 s WAV file in `dir`.
struct Fixture {
  Fixture() {
    const fs::path models = dir / "home" / ".local" / "share" / "com.noru.app" / "models";
    fs::create_directories(models);
    auto model = noru::gguf::speech_model("Tone", "canary", {"en"});
    model.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
    (void)noru::gguf::write_gguf(models / "tone.gguf", model);
    std::vector<float> audio =
        noru::speech_signal::encode_speech("ten seconds of speech", "", 16000);
    audio.resize(10 * 16000, 0.0f);
    noru::test_support::write_file(dir / "ten.wav", noru::speech_signal::wav_bytes(audio, 16000));
  }
  TempDir dir;
};

struct Outcome {
  double wall_ms = -1;
  std::string out;
};

Outcome run_noru(const Fixture& fixture, std::vector<std::string> args) {
  noru::SpawnOptions options;
  options.program = NORU_EXE;
  options.args = std::move(args);
  options.cwd = fixture.dir.path();
  options.env = {{"HOME", (fixture.dir / "home").string()},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"XDG_STATE_HOME", std::nullopt},
                 {"APPDATA", std::nullopt},
                 {"LOCALAPPDATA", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"NORU_LOG", "off"}};
  options.in = noru::Stdio::Null;
  options.out = noru::Stdio::Pipe;
  options.err = noru::Stdio::Null;
  const auto started = std::chrono::steady_clock::now();
  auto process = noru::Process::spawn(options);
  if (!process) return {};
  Outcome outcome;
  if (auto out = process->take_stdout()) outcome.out = out->read_to_end().value_or("");
  const auto status = process->wait();
  if (!status || !status->success()) return {};
  outcome.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

// Wall time minus what the engine spent loading and running, in ms; negative on failure.
double overhead_ms(const Fixture& fixture) {
  const Outcome got =
      run_noru(fixture, {"--transcribe-file", "ten.wav", "--model", "tone", "--json"});
  if (got.wall_ms < 0) return -1;
  const auto report = nlohmann::json::parse(got.out, nullptr, false);
  if (!report.is_object() || report["text"] != "ten seconds of speech") return -1;
  return got.wall_ms - report["load_ms"].get<double>() - report["best_ms"].get<double>();
}

void BM_HeadlessOverhead(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    const double ms = overhead_ms(fixture);
    if (ms < 0) {
      state.SkipWithError("the transcription failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_HeadlessOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HelpOnly(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    const Outcome got = run_noru(fixture, {"--help"});
    if (got.wall_ms < 0) {
      state.SkipWithError("--help failed");
      break;
    }
    state.SetIterationTime(got.wall_ms / 1000.0);
  }
}
BENCHMARK(BM_HelpOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Fixture fixture;
  std::vector<double> overheads;
  std::vector<double> helps;
  for (int i = 0; i < 7; ++i) {
    overheads.push_back(overhead_ms(fixture));
    helps.push_back(run_noru(fixture, {"--help"}).wall_ms);
  }
  if (*std::min_element(overheads.begin(), overheads.end()) < 0 ||
      *std::min_element(helps.begin(), helps.end()) < 0) {
    std::printf("headless overhead: a run failed\n");
    return 1;
  }
  const double overhead = median(overheads);
  const double help = median(helps);
  std::printf(
      "headless --transcribe-file of 10 s (compute %u ms): overhead median %.1f ms (goal <= 100 "
      "ms); --help alone %.1f ms; ratio %.2f\n",
      kComputeMs, overhead, help, overhead / help);
  benchmark::Shutdown();
  return 0;
}
