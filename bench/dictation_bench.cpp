// A dictation's stop to its text in the focused application, for every paste method but none
// (and Ctrl+V through the reliable clipboard hand-over), against the transcription manager's
// transcribe of the same samples in the same run, take by take. Ten-second takes of tone
// speech; every engine pass takes the model's kelvano.compute_ms, so the ratio is the
// program's own cost. The configured paste delays are 0; the chords' 100 ms hold comes after
// the paste key went down, when the target has read the text, so it is not on the path
// measured; the external script counts until it exits, and is also set against transcribe
// followed by the same script run alone, whose own start and run no program can spare.
// NORU_BENCH_TAKES sets the takes per method (200 by default).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dictation_bench_support.h"
#include "noru_test/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using noru::PasteMethod;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kComputeMs = 100;
constexpr int kSeconds = 10;
constexpr int kDefaultTakes = 200;
const std::string kText = "the quick brown fox jumps over the lazy dog";

struct Method {
  const char* name;
  PasteMethod method;
  bool reliable;
};

const Method kMethods[] = {
    {"ctrl_v", PasteMethod::CtrlV, false},
    {"ctrl_v reliable_paste", PasteMethod::CtrlV, true},
    {"direct", PasteMethod::Direct, false},
    {"shift_insert", PasteMethod::ShiftInsert, false},
    {"ctrl_shift_v", PasteMethod::CtrlShiftV, false},
    {"external_script", PasteMethod::ExternalScript, false},
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  noru::test_support::LogCapture log;  // keeps the program's log lines off the table
  const int takes = noru::bench::takes_from_environment(kDefaultTakes);
  noru::bench::BenchDictation d({});
  auto model = noru::gguf::speech_model("Tone", "canary", {"en"});
  model.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
  if (auto written = d.rig().tone.write_model(model); !written) {
    std::printf("could not write the model\n");
    return 1;
  }
  if (auto loaded = d.transcription().load_model(noru::test_support::kToneModel, std::nullopt);
      !loaded) {
    std::printf("could not load the model: %s\n", loaded.error().message.c_str());
    return 1;
  }
  const fs::path out = d.rig().tone.app.dir / "script-out.txt";
  const fs::path script = d.rig().tone.app.dir / "paste.sh";
  std::ofstream(script) << fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{}'\n", out.string());
  fs::permissions(script, fs::perms::owner_all);

  const std::vector<float> samples = noru::bench::padded_speech(kText, kSeconds);
  std::printf("%d takes of %d s per method, engine passes of %u ms\n", takes, kSeconds, kComputeMs);
  std::printf("%-24s %10s %10s %10s %10s %8s\n", "method", "stop p50", "stop p95", "ref p50",
              "ref p95", "p95 ratio");
  int failures = 0;
  for (const Method& m : kMethods) {
    d.update([&](noru::AppSettings& s) {
      s.paste_method = m.method;
      s.reliable_paste = m.reliable;
      s.external_script_path =
          m.method == PasteMethod::ExternalScript ? std::optional(script.string()) : std::nullopt;
    });
    const bool is_script = m.method == PasteMethod::ExternalScript;
    std::vector<std::chrono::nanoseconds> ours;
    std::vector<std::chrono::nanoseconds> reference;
    std::vector<std::chrono::nanoseconds> with_script;  // transcribe, then the script alone
    // One take more than counted: the first warms the method's path up.
    for (int take = 0; take <= takes; ++take) {
      const auto ref_start = Clock::now();
      auto direct = d.transcription().transcribe(d.rig().clock().now(), samples);
      const auto ref_time = Clock::now() - ref_start;
      if (is_script && !noru::paste_via_external_script(script.string(), kText, d.rig().clock())) {
        std::printf("%s: the script alone failed\n", m.name);
        return 1;
      }
      const auto ref_and_script = Clock::now() - ref_start;
      if (!direct || direct->text != kText) {
        std::printf("%s: transcribe gave '%s'\n", m.name,
                    direct ? direct->text.c_str() : direct.error().message.c_str());
        return 1;
      }

      fs::remove(out);
      if (!d.record(samples)) {
        std::printf("%s: the recording did not start\n", m.name);
        return 1;
      }
      const int pastes_before = d.pastes();
      const auto start = Clock::now();
      d.stop();
      Clock::time_point end;
      for (;;) {
        if (m.method == PasteMethod::ExternalScript) {
          if (d.pastes() > pastes_before) {
            end = d.pasted_at();
            break;
          }
        } else if (win32sim::target_received().text == kText) {
          end = Clock::now();
          break;
        }
        if (Clock::now() - start > 60s) break;
        std::this_thread::sleep_for(20us);
      }
      const bool settled = d.settle();
      const std::string got = m.method == PasteMethod::ExternalScript
                                  ? read_file(out)
                                  : win32sim::target_received().text;
      if (end == Clock::time_point{} || !settled || got != kText) {
        std::printf("%s: take %d ended with '%s'%s\n", m.name, take, got.c_str(),
                    settled ? "" : " and did not settle");
        ++failures;
        continue;
      }
      if (take == 0) continue;
      ours.push_back(end - start);
      reference.push_back(ref_time);
      with_script.push_back(ref_and_script);
    }
    const double p95 = noru::bench::percentile_ms(ours, 0.95);
    const double ref95 = noru::bench::percentile_ms(reference, 0.95);
    std::printf("%-24s %8.1fms %8.1fms %8.1fms %8.1fms %7.3fx  (goal <= 1.1x)\n", m.name,
                noru::bench::percentile_ms(ours, 0.5), p95,
                noru::bench::percentile_ms(reference, 0.5), ref95, p95 / ref95);
    if (is_script) {
      const double with95 = noru::bench::percentile_ms(with_script, 0.95);
      std::printf("%-24s %10s %10s %8.1fms %8.1fms %7.3fx  (against transcribe + the script)\n", "",
                  "", "", noru::bench::percentile_ms(with_script, 0.5), with95, p95 / with95);
    }
    std::fflush(stdout);
  }
  if (failures != 0) std::printf("%d takes failed\n", failures);
  return failures == 0 ? 0 : 1;
}
