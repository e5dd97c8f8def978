// Dictations through a worker of the stand-in engine while it fails: the worker killed in the
// middle of a run, a GPU whose run fails, a run that misses its deadline, and the model still
// loading at the press, spread over the takes between plain ones. Every take must end with its
// text in the focused application, or as a history row whose recording the program's own
// re-transcription turns into that text; the rest are lost, each printed with why. The count
// of takes is NORU_BENCH_TAKES (200 by default).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dictation_bench_support.h"
#include "engine_supervisor/supervisor.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "noru_test/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint32_t kComputeMs = 100;
constexpr int kSeconds = 3;
constexpr int kDefaultTakes = 200;
// Every deadline of the engine, so a hung run is given up in seconds.
constexpr auto kDeadlineCap = 2s;

enum class Fault { None, WorkerKilled, GpuFailure, MissedDeadline, StillLoading };
const Fault kPattern[] = {Fault::None, Fault::WorkerKilled,   Fault::None, Fault::GpuFailure,
                          Fault::None, Fault::MissedDeadline, Fault::None, Fault::StillLoading};

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::WorkerKilled: return "worker killed mid-run";
    case Fault::GpuFailure: return "GPU failure";
    case Fault::MissedDeadline: return "missed deadline";
    case Fault::StillLoading: return "model still loading at the press";
  }
  return "";
}

const std::vector<std::string> kSentences = {
    "the quick brown fox jumps over the lazy dog", "pack my box with five dozen liquor jugs",
    "how vexingly quick daft zebras jump", "sphinx of black quartz judge my vow"};

Json gpu_devices() {
  return Json::array({{{"name", "GPU0"},
                       {"description", "Test GPU"},
                       {"kind", "Vulkan"},
                       {"device_id", "0000:01:00.0"},
                       {"type", 1}},
                      {{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}}});
}

// Kills the worker once the take's run is in flight. False when no run came within the limit.
bool kill_the_running_worker(noru::TranscriptionManager& manager) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    std::shared_ptr<noru::engine_supervisor::WorkerChild> child =
        manager.engine().shared().in_flight().with(
            [](const auto& in) { return in ? in->child : nullptr; }, noru::OnPoison::recover());
    if (child) {
      noru::engine_supervisor::kill_worker_process(*child);
      return true;
    }
    std::this_thread::sleep_for(100us);
  }
  return false;
}

}  // namespace

int main() {
  noru::test_support::LogCapture log;  // keeps the program's log lines off the output
  const int takes = noru::bench::takes_from_environment(kDefaultTakes);
  noru::bench::BenchDictation d({}, [](noru::TranscriptionManagerOptions& o) {
    o.engine.worker_state.deadline_cap_for_tests = kDeadlineCap;
  });
  const fs::path dir = d.rig().tone.app.dir.path();
  // A fault for one worker: the next one to start takes once.json as its scenario.
  {
    std::ofstream(dir / "worker.sh") << fmt::format(
        "#!/bin/sh\nd='{0}'\nif mv \"$d/once.json\" \"$d/taken.json\" 2>/dev/null; then\n"
        "  export KELVANO_TEST_SCENARIO=\"$d/taken.json\"\nfi\nexec '{1}' \"$@\"\n",
        dir.string(), NORU_TEST_WORKER);
  }
  auto fault_next_worker = [&](const Json& scenario) {
    std::ofstream(dir / "once.tmp") << scenario.dump();
    fs::rename(dir / "once.tmp", dir / "once.json");
  };
  auto model = noru::gguf::speech_model("Tone", "canary", {"en"});
  model.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
  if (auto written = d.rig().tone.write_model(model); !written) {
    std::printf("could not write the model\n");
    return 1;
  }
  noru::TranscriptionManager& manager = d.transcription();
  auto load = [&] { return manager.load_model(noru::test_support::kToneModel, std::nullopt); };
  if (auto loaded = load(); !loaded) {
    std::printf("could not load the model: %s\n", loaded.error().message.c_str());
    return 1;
  }

  auto newest_row_id = [&]() -> std::int64_t {
    auto page = d.rig().tone.history->get_history_entries(std::nullopt, 1);
    return page && !page->entries.empty() ? page->entries.front().id : 0;
  };
  int delivered = 0;
  int recovered = 0;
  int lost = 0;
  int gpu_loads = 0;
  std::printf("%d takes of %d s, engine passes of %u ms, deadlines capped at %lld s\n", takes,
              kSeconds, kComputeMs, static_cast<long long>(kDeadlineCap.count()));
  for (int take = 0; take < takes; ++take) {
    const Fault fault = kPattern[static_cast<std::size_t>(take) % std::size(kPattern)];
    const std::string text = kSentences[static_cast<std::size_t>(take) % kSentences.size()];
    const std::vector<float> samples = noru::bench::padded_speech(text, kSeconds);
    std::string why;
    const std::size_t lines_before = log.lines().size();

    // A fault that a worker of its own carries: the loaded one goes first.
    if (fault == Fault::GpuFailure || fault == Fault::MissedDeadline ||
        fault == Fault::StillLoading) {
      (void)manager.unload_model();
      if (fault == Fault::GpuFailure)
        fault_next_worker({{"devices", gpu_devices()}, {"runs", Json::array({{{"status", 8}}})}});
      else if (fault == Fault::MissedDeadline)
        fault_next_worker(
            {{"actions", Json::array({{{"call", "kelvano_run"},
                                       {"sleep_ms", 2 * 1000 * kDeadlineCap.count()}}})}});
      else
        fault_next_worker({{"actions", Json::array({{{"call", "kelvano_model_load_file"},
                                                     {"sleep_ms", 1000}}})}});
      if (fault == Fault::StillLoading) {
        (void)manager.initiate_model_load(false);
      } else if (auto loaded = load(); !loaded) {
        why = "the faulty worker did not load: " + loaded.error().message;
      } else if (auto info = manager.loaded_model_info(); info && info->on_gpu) {
        ++gpu_loads;
      }
    }
    const std::int64_t newest_before = newest_row_id();
    if (!d.record(samples)) {
      why = "the recording did not start";
    } else {
      d.stop();
      if (fault == Fault::WorkerKilled && !kill_the_running_worker(manager))
        why = "no run to kill came";
      if (!d.settle(120s)) why = "the dictation did not end";
    }
    fs::remove(dir / "once.json");  // a fault no worker took

    if (win32sim::target_received().text == text) {
      ++delivered;
      continue;
    }
    std::string row_text = "(no row)";
    if (const std::int64_t row = newest_row_id(); row != newest_before) {
      std::atomic<bool> cancel = false;
      auto job = noru::run_transcription_job(d.handle(), row, cancel, {});
      auto again = d.rig().tone.history->get_entry_by_id(row);
      row_text = job && again && *again ? (*again)->transcription_text
                                        : (job ? "(row gone)" : job.error().message);
      if (row_text == text) {
        ++recovered;
        continue;
      }
    }
    ++lost;
    std::printf("take %d (%s) lost: the target got '%s', the row re-transcribed to '%s'%s%s\n",
                take, fault_name(fault), win32sim::target_received().text.c_str(), row_text.c_str(),
                why.empty() ? "" : "; ", why.c_str());
    const auto lines = log.lines();
    for (std::size_t k = lines_before; k < lines.size(); ++k)
      if (!lines[k].starts_with("DEBUG") && !lines[k].starts_with("TRACE") &&
          !lines[k].starts_with("INFO"))
        std::printf("  %s\n", lines[k].c_str());
    std::fflush(stdout);
  }
  std::printf(
      "delivered %d, recovered from the history %d, lost %d (goal 0); %d faulty "
      "workers loaded on the GPU\n",
      delivered, recovered, lost, gpu_loads);
  return lost == 0 ? 0 : 1;
}
