// The engine thread against real worker processes: the test worker over the scripted engine,
// started through a small shell wrapper that counts the spawns, records their arguments and
// picks each worker's scenario (by spawn number, else by --cpu-only, else the default).

#include "engine_supervisor/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/thread/test_thread_factory.h"
#include "gguf_writer/gguf_writer.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru::engine_supervisor {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;
namespace pr = protocol;

// The log target that logged() puts between the level and the text when it counts lines, so a line
// under another target never counts.
constexpr std::string_view kTarget = "noru_app_lib::engine_supervisor::supervisor";
// Names the same GPU as gpu_devices(): its kind and device_id are the second and fourth quoted
// values here and there, so a load by this key asks for that device.
const std::string kGpuKey = R"(["Vulkan","id","0000:01:00.0"])";

// ---- Pure parts ----

TEST(EngineDeadlines, GrowWithTheAudioAboveTheirFloors) {
  // The numbers follow from 16,000 samples a second, with 20 s allowed per second of audio on the
  // CPU and 10 s on the GPU, never below a floor. For a run, 10 s of audio gives 200 s on the CPU,
  // raised to 300 s, but 100 s on the GPU, above its 60 s floor. Feeds and finalizes have floors
  // of 120 s and 30 s and add the pending milliseconds to the audio: 1 s plus 9 s pending is 10 s,
  // so 200 s. A huge pending value saturates at the largest duration instead of wrapping.
  const struct {
    std::string name;
    std::chrono::nanoseconds got;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"10 s run on CPU", run_deadline(160'000, false), 300s},
      {"10 s run on GPU", run_deadline(160'000, true), 100s},
      {"1 s run on GPU", run_deadline(16'000, true), 60s},
      {"30 min run on CPU", run_deadline(1800 * 16'000, false), 36'000s},
      {"30 min run on GPU", run_deadline(1800 * 16'000, true), 18'000s},
      {"run just past the CPU floor", run_deadline(15 * 16'000 + 16, false), 300'020ms},
      {"small feed on CPU", feed_deadline(1'600, 0, false), 120s},
      {"small feed on GPU", feed_deadline(1'600, 0, true), 30s},
      {"feed with 9 s pending on CPU", feed_deadline(16'000, 9'000, false), 200s},
      {"negative pending counts as 0", feed_deadline(16'000, -60'000, false), 120s},
      {"finalize with 10 s pending on GPU", finalize_deadline(10'000, true), 100s},
      {"finalize with nothing pending", finalize_deadline(0, false), 120s},
      {"pending beyond any deadline", feed_deadline(0, INT64_MAX, false),
       std::chrono::nanoseconds::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Nanosecond precision: 1 sample on the GPU past the 60 s floor's 96,000 samples.
  EXPECT_EQ(run_deadline(96'001, true), 60s + 625us);
}

TEST(EngineRequestErrors, OnlyACancelStaysCancelled) {
  using K = ErrorKind;
  // Message and Backend become Internal, while Crashed, Timeout and Spawn, where the worker itself
  // is gone or never came, become Unavailable. Cancelled is the one alternative that gets the
  // dedicated cancel error.
  const struct {
    WorkerError error;
    Error want;
  } cases[] = {
      {{WorkerError::Cancelled{}}, transcription_cancelled()},
      {{WorkerError::Message{"no active stream"}}, {K::Internal, "no active stream"}},
      {{WorkerError::Crashed{"exit code: 3"}},
       {K::Unavailable, "transcription worker crashed (exit code: 3)"}},
      {{WorkerError::Timeout{300s}},
       {K::Unavailable, "transcription worker did not respond within 300s"}},
      {{WorkerError::Spawn{"gone"}},
       {K::Unavailable, "failed to start transcription worker: gone"}},
      {{WorkerError::Backend{"out of memory"}},
       {K::Internal, "transcription backend failed (out of memory)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_request_error(c.error), c.want);
  EXPECT_EQ(transcription_cancelled(), (Error{K::Cancelled, "transcription was cancelled"}));
}

// ---- Fixture ----

Json cpu_devices() { return Json::array({{{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}}}); }
// The GPU stands first, so Index{0} selects it here but selects the CPU in cpu_devices(). The
// description is what a load reports as its device name.
Json gpu_devices() {
  return Json::array({{{"name", "GPU0"},
                       {"description", "Test GPU"},
                       {"kind", "Vulkan"},
                       {"device_id", "0000:01:00.0"},
                       {"type", 1}},
                      {{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}}});
}

// A single entry is enough for repeated runs on one worker: LoadsAndTranscribesOnOneWorker runs
// twice against it and gets "hello" both times.
const Json kRunsOk = {{"runs", Json::array({{{"result", {{"text", "hello"}}}}})}};
// The process exits in the middle of the run without replying, so the engine sees a crash with
// exit code 3 rather than an error reply.
const Json kRunCrashes = {
    {"actions", Json::array({{{"call", "kelvano_run"}, {"crash", {{"exit", 3}}}}})}};
// Status 8 is reported as a backend failure. Other statuses, such as the 10 used by the stream
// tests, are plain engine errors that leave the worker in use.
const Json kRunBackendFails = {{"runs", Json::array({{{"status", 8}}})}};
// The sleep far exceeds the 1.5 s cap and the length of any passing test, so such a run ends only
// when its worker is killed.
const Json kRunHangs = {
    {"actions", Json::array({{{"call", "kelvano_run"}, {"sleep_ms", 60'000}}})}};

// Has four identical feed updates, at least as many as any test here sends to one worker, and a
// finalize text that differs from the feed text, so a test can tell which reply it got.
Json stream_script() {
  Json feed = {{"update",
                {{"input_received_ms", 500},
                 {"audio_committed_ms", 100},
                 {"buffered_ms", 50},
                 {"revision", 1},
                 {"committed_changed", true}}},
               {"text", {{"full", "he"}, {"committed", "h"}, {"tentative", "e"}}}};
  return {{"stream",
           {{"feeds", Json::array({feed, feed, feed, feed})},
            {"finalize",
             {{"text", {{"full", "hello"}, {"committed", "hello"}, {"tentative", ""}}},
              {"language", "en"}}}}}};
}

// The fixture and the worker processes talk through files in dir_: scenario*.json goes in, and
// spawns, args and calls.jsonl come out. Scenarios must therefore be written before the spawn that
// should read them, and the counters run on until clear_scenarios().
class EngineLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        gguf::write_gguf(model_, gguf::speech_model("Tone", "whisper", {"en"}, true)).has_value());
    const auto script = dir_ / "worker.sh";
    // The wrapper raises the spawn count first, then takes the first scenario file that exists. A
    // second spawn with --cpu-only looks for scenario-2.json, then scenario-cpu.json, then
    // scenario.json, so a numbered scenario wins even over the CPU one. The final exec replaces
    // the shell, which keeps the pid: a kill or an exit code then belongs to the worker itself and
    // not to a shell around it.
    test_support::write_file(script, fmt::format(R"(#!/bin/sh
dir='{0}'
n=1
[ -f "$dir/spawns" ] && n=$(( $(cat "$dir/spawns") + 1 ))
echo "$n" > "$dir/spawns"
echo "$*" >> "$dir/args"
mode=gpu
for a in "$@"; do [ "$a" = --cpu-only ] && mode=cpu; done
s="$dir/scenario-$n.json"
[ -f "$s" ] || s="$dir/scenario-$mode.json"
[ -f "$s" ] || s="$dir/scenario.json"
KELVANO_TEST_SCENARIO="$s" exec '{1}' "$@"
)",
                                                 dir_.path().string(), NORU_TEST_WORKER));
    // The supervisor starts the script as a program, which needs the execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // The scenario of the workers named `name` ("" the default, "cpu" the CPU-only ones, "2"
  // the second spawn): `behaviour` on a machine with a GPU or without.
  void scenario(const std::string& name, const Json& behaviour, bool gpu = false) {
    Json s = behaviour;
    // Every scenario names the same record file, so calls() counts over all workers of a test and
    // not just the latest one.
    s["record"] = (dir_ / "calls.jsonl").string();
    // The "cpu" scenario lists no GPU even when `gpu` is true, as its workers run with --cpu-only.
    // A numbered scenario follows the flag, so a second GPU worker needs `gpu` passed again.
    s["devices"] = gpu && name != "cpu" ? gpu_devices() : cpu_devices();
    test_support::write_file(dir_ / (name.empty() ? "scenario.json" : "scenario-" + name + ".json"),
                             s.dump());
  }

  // Returns null after recording a failure when the engine cannot start. It uses EXPECT because
  // ASSERT works only in functions that return void.
  std::unique_ptr<TranscriptionEngine> engine(
      std::optional<std::chrono::nanoseconds> cap = std::nullopt,
      ThreadFactory* threads = nullptr) {
    auto started = TranscriptionEngine::start(options(cap, threads));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
  }

  TranscriptionEngineOptions options(std::optional<std::chrono::nanoseconds> cap = std::nullopt,
                                     ThreadFactory* threads = nullptr) {
    TranscriptionEngineOptions options;
    // Level 1 is ERROR, the lowest level above off that workers can inherit.
    options.supervisor.log_level = [] { return std::uint8_t{1}; };
    options.supervisor.threads = threads;
    // program_ is copied here, so a test that swaps the program must do it before it calls
    // engine() or options().
    options.supervisor.worker_command_for_tests = WorkerCommandForTests{program_, {}};
    options.worker_state.deadline_cap_for_tests = cap;
    return options;
  }

  // The default, empty selector leaves the choice of device to the engine and so permits retries
  // and the CPU fallback. A pinned Index rules both out, as the retry and fallback tables below
  // show.
  LoadSpec model_load(pr::DeviceSelector device = {}) {
    return LoadSpec{model_, pr::Backend::Auto, std::move(device), false};
  }

  // An engine whose model is loaded on its first worker.
  std::unique_ptr<TranscriptionEngine> loaded_engine(
      std::optional<std::chrono::nanoseconds> cap = std::nullopt) {
    // A failed load is recorded as a test failure, but the engine is still returned, without a
    // model.
    auto e = engine(cap);
    if (e) {
      auto loaded = e->load_model(model_load());
      EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message);
    }
    return e;
  }

  // Everything but the model and the wrapper, so that a table case starts from no spawn.
  void clear_scenarios() {
    // This also removes spawns, args and calls.jsonl, so numbered scenarios match from 1 again and
    // calls() starts at 0. The captured log is not cleared, which is why table tests compare log
    // counts with a value taken beforehand or check totals after the loop.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path() != model_ && entry.path().filename() != "worker.sh")
        std::filesystem::remove(entry.path());
  }

  static std::optional<pr::LoadedInfo> published(TranscriptionEngine& e) {
    // The info is copied out while the guard is held, so the caller compares a snapshot and keeps
    // no reference into shared state.
    return e.shared().published_model().with([](const PublishedModel& p) { return p.info; },
                                             OnPoison::recover());
  }

  // Starts under the current generation with a handle and a callback that nobody watches, for
  // tests that care only about the stream id and the reply.
  static EngineReply<void> start_stream(TranscriptionEngine& e, std::uint64_t id) {
    return e.stream_start(
        {}, {}, std::make_shared<StreamHandle>(), [](const StreamUpdateEvent&) {}, id,
        e.generation(), 0);
  }

  int spawns() {
    // The wrapper creates the file on its first run, so a missing file means that no worker was
    // ever started.
    if (!std::filesystem::exists(dir_ / "spawns")) return 0;
    return std::stoi(test_support::read_file(dir_ / "spawns"));
  }
  // The wrapper writes the arguments of one spawn on one line, so the size of the result is also
  // the number of spawns.
  std::vector<std::string> spawn_args() { return lines(dir_ / "args"); }

  // The engine calls named `call` that every worker so far made. A line still being written
  // while a test polls does not count yet.
  std::size_t calls(std::string_view call) {
    std::size_t n = 0;
    for (const auto& line : lines(dir_ / "calls.jsonl")) {
      // With exceptions turned off, a truncated line parses to a discarded value, which is not an
      // object and is skipped by the check below.
      const auto record = Json::parse(line, nullptr, false);
      if (record.is_object() && record.value("call", "") == call) ++n;
    }
    return n;
  }

  // How many log lines of the supervisor's target at `level` start with `text`.
  std::size_t logged(std::string_view level, std::string_view text) {
    // Only the start of the message is matched, so a shorter text counts more lines: "Retrying the
    // transcription" covers both the fresh worker and the fresh GPU worker.
    const auto prefix = fmt::format("{} {} {}", level, kTarget, text);
    std::size_t n = 0;
    for (const auto& line : log_.lines()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(file)) return out;
    std::istringstream in(test_support::read_file(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static std::string text_of(const EngineReply<pr::Transcript>& got) {
    return got ? got->text : "error: " + got.error().message;
  }
  // A second of audio under the current generation: the transcript, or "error: " and why.
  std::string run(TranscriptionEngine& e) {
    // The generation is read at the moment of the call, so a cancel made before run() does not
    // make this request stale.
    return text_of(e.transcribe(second_, {}, e.generation()));
  }

  test_support::LogCapture log_;  // first: outlives the engines
  // Must stay above model_ and program_: members are initialised in declaration order, and both
  // paths are built from it.
  test_support::TempDir dir_;
  std::filesystem::path model_ = dir_ / "model.gguf";
  std::filesystem::path program_ = dir_ / "worker.sh";
  // 16,000 samples are one second at the rate that the deadline numbers above use.
  const std::vector<float> second_ = std::vector<float>(16'000, 0.0f);
};

// ---- Load, unload, batch runs ----

TEST_F(EngineLoop, LoadsAndTranscribesOnOneWorker) {
  scenario("", kRunsOk, true);
  auto e = engine();
  auto loaded = e->load_model(model_load());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(loaded->info.on_gpu);
  EXPECT_EQ(loaded->info.device, "Test GPU");
  EXPECT_EQ(published(*e), loaded->info);

  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(run(*e), "hello");
  // One spawn for a load and two runs shows that the worker is kept between requests.
  EXPECT_EQ(spawns(), 1);
  EXPECT_EQ(calls("kelvano_run"), 2u);
}

TEST_F(EngineLoop, WithoutAModelNothingRuns) {
  // The scenario makes loading exactly this model file fail with status 3.
  scenario("", {{"load", {{model_.string(), 3}}}});
  auto e = engine();
  EXPECT_EQ(run(*e), "error: no transcription model is loaded");
  // Without a model the run is refused before a worker is started.
  EXPECT_EQ(spawns(), 0);

  // A failed load leaves no model behind.
  auto loaded = e->load_model(model_load());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().message, StartsWith("Failed to load model: "));
  EXPECT_EQ(run(*e), "error: no transcription model is loaded");
  // The one spawn belongs to the failed load; the run after it started nothing.
  EXPECT_EQ(spawns(), 1);
}

TEST_F(EngineLoop, AStaleGenerationIsCancelledBeforeAnyRequest) {
  scenario("", kRunsOk);
  auto e = loaded_engine();
  const auto old = e->generation();
  // No request is being waited for, so this only moves the generation on and leaves the worker
  // alive, as the single spawn at the end confirms.
  e->cancel_in_flight();

  EXPECT_EQ(e->transcribe(second_, {}, old), tl::unexpected(transcription_cancelled()));
  // The refused start has let go of the handle and the callback by the time it answers.
  auto handle = std::make_shared<StreamHandle>();
  // The callback holds a copy of this token, so a count of 1 after the call proves that the
  // callback itself was destroyed.
  auto token = std::make_shared<int>(0);
  EXPECT_EQ(e->stream_start(
                {}, {}, handle, [token](const StreamUpdateEvent&) {}, 1, old, 0),
            tl::unexpected(transcription_cancelled()));
  EXPECT_EQ(handle.use_count(), 1);
  EXPECT_EQ(token.use_count(), 1);
  // Both refusals came before anything was sent to the worker, which still serves the run below.
  EXPECT_EQ(calls("kelvano_run"), 0u);
  EXPECT_EQ(calls("kelvano_stream_begin"), 0u);
  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(spawns(), 1);
}

TEST_F(EngineLoop, PublishesALoadOnlyWhenNoUnloadIsPending) {
  scenario("", kRunsOk);
  auto e = engine();

  // An unload without a worker still counts, so the next load publishes, and it answers the
  // count it was sent under.
  ASSERT_TRUE(e->unload_model().has_value());
  auto first = e->load_model(model_load());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->unload_requests, 1u);
  EXPECT_EQ(e->unload_requests(), 1u);
  EXPECT_TRUE(published(*e).has_value());

  ASSERT_TRUE(e->unload_model().has_value());
  EXPECT_FALSE(published(*e).has_value());
  EXPECT_EQ(run(*e), "error: no transcription model is loaded");

  // An unload asked for but not yet carried out: the load behind it stays unpublished.
  e->shared().published_model().with([](PublishedModel& p) { ++p.unload_requests; },
                                     OnPoison::recover());
  // The load itself succeeds. Two unloads have been carried out by now but three are asked for, so
  // publishing would show a model that a pending unload is about to remove.
  ASSERT_TRUE(e->load_model(model_load()).has_value());
  EXPECT_FALSE(published(*e).has_value());

  // An unload that waits for no acknowledgement is counted at once.
  auto answer = e->request_unload();
  ASSERT_TRUE(answer.has_value());
  // Two unload_model() calls, the increment made by hand and request_unload() add up to 4. The
  // count is checked before the answer is received, because it must rise when the unload is asked
  // for and not when it is done.
  EXPECT_EQ(e->unload_requests(), 4u);
  EXPECT_EQ(answer->recv().status, RecvStatus::Ready);
}

TEST_F(EngineLoop, RetriesAFailedRunByWhereItRan) {
  // Each case loads a model and transcribes once. `spawns` includes the worker that did the load,
  // the two retry fields count different log messages, and `is_marked` is whether the GPU ends up
  // unavailable.
  struct Case {
    std::string name;
    bool gpu;
    std::map<std::string, Json> behaviour;  // by scenario name
    pr::DeviceSelector device;
    std::string outcome;  // the transcript, or the start of the failure
    int spawns;
    std::size_t gpu_retries;
    std::size_t retries;
    bool is_marked;
  };
  // Index 0 is the GPU in the cases with `gpu` set and the CPU in the others.
  const pr::DeviceSelector pinned{pr::DeviceSelector::Index{0}};
  // On the GPU, the first backend error is retried in a second GPU worker. If that fails too, the
  // GPU is marked and a third, CPU-only worker runs, giving 3 spawns with one retry of each kind.
  // A GPU crash skips the second GPU attempt, so it takes 2 spawns. On the CPU a crash is retried
  // once and a backend error not at all. Where no retry is expected, scenario "2" would succeed,
  // so a wrong retry would show up as "hello".
  const Case cases[] = {
      {"CPU crash retried once",
       false,
       {{"", kRunCrashes}, {"2", kRunsOk}},
       {},
       "hello",
       2,
       0,
       1,
       false},
      {"CPU crash twice reported",
       false,
       {{"", kRunCrashes}},
       {},
       "error: transcription worker crashed (exit code: 3",
       2,
       0,
       1,
       false},
      {"CPU backend error not retried",
       false,
       {{"", kRunBackendFails}, {"2", kRunsOk}},
       {},
       "error: transcription backend failed (",
       1,
       0,
       0,
       false},
      {"GPU backend error tolerated once, then CPU",
       true,
       {{"", kRunBackendFails}, {"cpu", kRunsOk}},
       {},
       "hello",
       3,
       1,
       1,
       true},
      {"GPU then CPU failing reported",
       true,
       {{"", kRunBackendFails}, {"cpu", kRunCrashes}},
       {},
       "error: transcription worker crashed (exit code: 3",
       3,
       1,
       1,
       true},
      {"GPU crash marks at once",
       true,
       {{"", kRunCrashes}, {"cpu", kRunsOk}},
       {},
       "hello",
       2,
       0,
       1,
       true},
      {"pinned GPU not retried",
       true,
       {{"", kRunBackendFails}, {"2", kRunsOk}},
       pinned,
       "error: transcription backend failed (",
       1,
       0,
       0,
       false},
      {"pinned CPU not retried",
       false,
       {{"", kRunCrashes}, {"2", kRunsOk}},
       pinned,
       "error: transcription worker crashed (exit code: 3",
       1,
       0,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_scenarios();
    for (const auto& [name, behaviour] : c.behaviour) scenario(name, behaviour, c.gpu);
    // Without its own file, a --cpu-only worker would fall back to scenario.json, which lists the
    // GPU in GPU cases. This keeps the default behaviour but gives it the CPU device list.
    if (!c.behaviour.contains("cpu")) scenario("cpu", c.behaviour.at(""), c.gpu);
    // The log runs on through all cases, so each case checks the difference. The two messages part
    // at "GPU", so neither is counted as the other.
    const auto before_gpu = logged("WARN", "Retrying the transcription in a fresh GPU worker");
    const auto before = logged("WARN", "Retrying the transcription in a fresh worker");

    auto e = engine();
    ASSERT_TRUE(e->load_model(model_load(c.device)).has_value());
    // Only the start is compared, because more text can follow the exit code or the opening
    // bracket.
    EXPECT_THAT(run(*e), StartsWith(c.outcome));
    EXPECT_EQ(spawns(), c.spawns);
    EXPECT_EQ(logged("WARN", "Retrying the transcription in a fresh GPU worker") - before_gpu,
              c.gpu_retries);
    EXPECT_EQ(logged("WARN", "Retrying the transcription in a fresh worker") - before, c.retries);
    EXPECT_EQ(e->shared().gpu_unavailable(), c.is_marked);
    // The model stays loaded after a failed run.
    EXPECT_TRUE(published(*e).has_value());
  }
  EXPECT_EQ(logged("WARN", "transcription backend failed ("), 3u);  // "...; restarting the worker"
  // One line for each of the three cases that mark the GPU and then load the model in a CPU-only
  // worker.
  EXPECT_EQ(logged("INFO", "Loading the transcription model on CPU: the GPU failed earlier"), 3u);
}

TEST_F(EngineLoop, ASuccessOnTheGpuToleratesTheNextBackendErrorAgain) {
  scenario("", kRunBackendFails, true);
  // This worker answers the retry of the first run with "hello" and then fails the second run with
  // a backend error.
  scenario("2", {{"runs", Json::array({{{"result", {{"text", "hello"}}}}, {{"status", 8}}})}},
           true);
  scenario("3", kRunsOk, true);
  scenario("cpu", kRunCrashes);
  auto e = engine();
  ASSERT_TRUE(e->load_model(model_load()).has_value());
  EXPECT_EQ(run(*e), "hello");
  // The second run fails on worker 2 and succeeds on worker 3. Had the success in between not
  // restored the tolerance, this second backend error would have marked the GPU and moved on to a
  // CPU-only worker.
  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(spawns(), 3);
  EXPECT_FALSE(e->shared().gpu_unavailable());
  EXPECT_EQ(logged("WARN", "Retrying the transcription in a fresh GPU worker"), 2u);
  EXPECT_EQ(logged("WARN", "Retrying the transcription in a fresh worker"), 0u);
}

TEST_F(EngineLoop, ARunPastItsDeadlineIsReportedWithoutARetry) {
  // The second worker would succeed, so a retry after the time-out would give "hello" and two
  // spawns instead of the error.
  scenario("", kRunHangs);
  scenario("2", kRunsOk);
  auto e = loaded_engine(1500ms);
  EXPECT_EQ(run(*e), "error: transcription worker did not respond within 1.5s");
  EXPECT_EQ(spawns(), 1);
  EXPECT_EQ(logged("WARN", "Retrying the transcription"), 0u);
}

TEST_F(EngineLoop, ACancelDuringARunKillsItsWorkerAndKeepsTheModel) {
  scenario("", kRunHangs);
  scenario("2", kRunsOk);
  auto e = loaded_engine();

  EngineReply<pr::Transcript> got;
  // transcribe() blocks until it has its answer, so it needs a thread of its own. `got` is read
  // only after the join.
  std::thread caller([&] { got = e->transcribe(second_, {}, e->generation()); });
  auto is_running = [&] {
    return e->shared().in_flight().with(
        [](const std::optional<InFlight>& r) { return r && r->label == "transcription"; },
        OnPoison::recover());
  };
  // The cancel must wait until the run is registered as in flight. If it came before the thread
  // had read the generation, the run would count as current and hang until its full deadline. The
  // 30 s limit keeps a run that never registers from blocking this loop for ever.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!is_running() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  e->cancel_in_flight();
  caller.join();

  // The kill breaks the worker's pipes, yet the caller must see a cancel and neither a crash nor a
  // retry.
  EXPECT_EQ(got, tl::unexpected(transcription_cancelled()));
  EXPECT_EQ(logged("INFO", "Cancelling the transcription by stopping its worker (pid "), 1u);
  EXPECT_TRUE(published(*e).has_value());
  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(spawns(), 2);
}

TEST_F(EngineLoop, AFailedRespawnForgetsTheModel) {
  // Only the first worker can load the model; the default scenario makes every later load fail.
  scenario("1", kRunBackendFails);
  scenario("", {{"load", {{model_.string(), 3}}}});
  auto e = loaded_engine();
  EXPECT_THAT(run(*e), StartsWith("error: transcription backend failed ("));
  // The backend error discarded the worker but kept the model, so this run starts worker 2 and
  // loads again. That load fails, which is what drops the model, and the next run is refused
  // without a third spawn.
  EXPECT_THAT(run(*e), StartsWith("error: Failed to load model: "));
  EXPECT_FALSE(published(*e).has_value());
  EXPECT_EQ(run(*e), "error: no transcription model is loaded");
  EXPECT_EQ(spawns(), 2);
}

TEST_F(EngineLoop, ACancelWhileAWorkerLoadsLetsItLoadAndCancelsTheWaitingRun) {
  scenario("1", kRunBackendFails);
  Json slow = kRunsOk;
  // The load takes a second, which leaves time to cancel while worker 2 is still busy loading.
  slow["actions"] = Json::array({{{"call", "kelvano_model_load_file"}, {"sleep_ms", 1'000}}});
  scenario("", slow);
  auto e = loaded_engine();
  // A backend error on the CPU takes the worker out and keeps the model.
  ASSERT_THAT(run(*e), StartsWith("error: transcription backend failed ("));

  EngineReply<pr::Transcript> got;
  std::thread caller([&] { got = e->transcribe(second_, {}, e->generation()); });
  // The second worker has begun its slow load: its call is recorded before it sleeps.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // The first call was made by worker 1 in loaded_engine(), so the second one means that the
  // respawned worker is now loading.
  while (calls("kelvano_model_load_file") < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  // A load made on behalf of a run is not registered as in flight, so the cancel below finds no
  // worker to kill and only moves the generation on.
  EXPECT_FALSE(e->shared().in_flight().with(
      [](const std::optional<InFlight>& r) { return r.has_value(); }, OnPoison::recover()));
  e->cancel_in_flight();
  caller.join();

  EXPECT_EQ(got, tl::unexpected(transcription_cancelled()));
  EXPECT_EQ(logged("INFO", "Cancelling the"), 0u);
  // The one call is the failed run on worker 1. The cancelled run was never sent to worker 2.
  EXPECT_EQ(calls("kelvano_run"), 1u);
  // The worker that loaded through the cancel serves the next run.
  EXPECT_TRUE(published(*e).has_value());
  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(spawns(), 2);
}

// A load that fails on the GPU is tried again on the CPU only if the device was not pinned and the
// worker did start. That is also the one case that marks the GPU.
TEST_F(EngineLoop, LoadFallsBackToTheCpuUnlessPinnedOrNotStarted) {
  const struct {
    std::string name;
    pr::DeviceSelector device;
    std::string program;
    std::string failure;  // empty: loaded on the CPU
    int spawns;
  } cases[] = {
      {"auto", {}, "worker.sh", "", 2},
      {"pinned",
       {pr::DeviceSelector::Index{0}},
       "worker.sh",
       "transcription backend failed (Failed to load model: ",
       1},
      {"not started",
       {},
       "missing",
       "failed to start transcription worker: No such file or directory",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_scenarios();
    // "*" makes every load fail with status 8, whatever the path. CPU-only workers use the
    // scenario below and load normally.
    scenario("", {{"load", {{"*", 8}}}}, true);
    scenario("cpu", kRunsOk);
    // Must come before engine(), which copies the path. "missing" names no file, so the start
    // itself fails and the wrapper never counts a spawn.
    program_ = dir_ / c.program;
    auto e = engine();
    auto loaded = e->load_model(model_load(c.device));
    ASSERT_EQ(loaded.has_value(), c.failure.empty());
    if (loaded) {
      EXPECT_FALSE(loaded->info.on_gpu);
    } else {
      EXPECT_THAT(loaded.error().message, StartsWith(c.failure));
    }
    EXPECT_EQ(e->shared().gpu_unavailable(), c.failure.empty());
    EXPECT_EQ(spawns(), c.spawns);
  }
  // A total over the whole table: only the "auto" case retries.
  EXPECT_EQ(logged("WARN", "Retrying in a CPU-only worker"), 1u);
}

TEST_F(EngineLoop, AKeyLoadAfterTheGpuFailedRunsCpuOnly) {
  scenario("", kRunsOk, true);
  scenario("cpu", kRunsOk);
  auto e = engine();
  // Marks the GPU by hand before any worker exists, so the very first spawn has to respect the
  // mark.
  e->shared().mark_gpu_unavailable("an earlier failure");
  auto loaded = e->load_model(model_load({pr::DeviceSelector::Key{kGpuKey}}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_FALSE(loaded->info.on_gpu);
  // Exactly one spawn, already CPU-only: the GPU was not tried first, although the key names it.
  EXPECT_THAT(spawn_args(), ::testing::ElementsAre(HasSubstr("--cpu-only")));
  EXPECT_EQ(logged("INFO", "Loading the transcription model on CPU: the GPU failed earlier"), 1u);
}

// ---- Live streams ----

TEST_F(EngineLoop, FeedsReachTheCallbackOnTheEngineThreadWhileTheStreamIsCurrent) {
  scenario("", stream_script());
  auto e = loaded_engine();

  // Both vectors are filled on the engine thread and read here only after stream_finalize() has
  // answered, when the feeds queued before it have been dealt with.
  std::vector<StreamUpdateEvent> events;
  std::vector<std::string> threads;
  auto handle = std::make_shared<StreamHandle>();
  auto started = e->stream_start(
      {}, {}, handle,
      [&](const StreamUpdateEvent& event) {
        events.push_back(event);
        threads.push_back(current_thread_name());
        // Set in order with the feeds: the third one is stopped.
        if (events.size() == 2) handle->stop = true;
      },
      7, e->generation(), 0);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_TRUE(e->stream_feed(7, std::vector<float>(1'600)));
  EXPECT_TRUE(e->stream_feed(7, std::vector<float>(1'600)));
  // True means only that the feed was queued. Whether it belongs to the current stream is decided
  // later on the engine thread, so the wrong id and the stopped stream still answer true.
  EXPECT_TRUE(e->stream_feed(8, std::vector<float>(1'600)));  // not this stream
  EXPECT_TRUE(e->stream_feed(7, std::vector<float>(1'600)));  // stopped

  auto final = e->stream_finalize(true, 7, e->generation());
  ASSERT_TRUE(final.has_value()) << final.error().message;
  EXPECT_EQ(final->text.full, "hello");
  EXPECT_EQ(final->language, "en");
  // Of the four feeds, only the first two reached the worker: the third had another id and the
  // fourth came after the stop.
  EXPECT_EQ(calls("kelvano_stream_feed"), 2u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].update.input_received_ms, 500);
  ASSERT_TRUE(events[0].text.has_value());
  EXPECT_EQ(events[0].text->committed, "h");
  EXPECT_THAT(threads, ::testing::Each(std::string("transcribe-engine")));

  // Finalising took the stream out.
  EXPECT_EQ(e->stream_finalize(true, 7, e->generation()),
            tl::unexpected(Error{ErrorKind::Internal, ""}));
}

TEST_F(EngineLoop, ARaisingCallbackIsLoggedAndTheStreamGoesOn) {
  scenario("", stream_script());
  auto e = loaded_engine();
  ASSERT_TRUE(e->stream_start(
                   {}, {}, std::make_shared<StreamHandle>(),
                   [](const StreamUpdateEvent&) { throw std::runtime_error("callback broke"); }, 1,
                   e->generation(), 0)
                  .has_value());
  for (int i = 0; i < 3; ++i) e->stream_feed(1, std::vector<float>(1'600));
  EXPECT_TRUE(e->stream_finalize(false, 1, e->generation()).has_value());
  EXPECT_EQ(calls("kelvano_stream_feed"), 3u);
  // One line for each feed: a callback that throws neither ends the stream nor stops later feeds
  // from being delivered.
  EXPECT_EQ(logged("ERROR", "Live transcription callback panicked"), 3u);
}

TEST_F(EngineLoop, AFailedFeedDropsTheStreamAndTheNextStartGetsAFreshWorker) {
  Json crashing = stream_script();
  // Worker 1 dies on its first feed. Worker 2 has the same script without the crash.
  crashing["actions"] = Json::array({{{"call", "kelvano_stream_feed"}, {"crash", {{"exit", 3}}}}});
  scenario("", crashing);
  scenario("2", stream_script());
  auto e = loaded_engine();

  ASSERT_TRUE(start_stream(*e, 1).has_value());
  e->stream_feed(1, std::vector<float>(1'600));
  // stream_feed() only queues, so its caller never sees the crash. It shows here, where finalize
  // no longer finds a stream.
  EXPECT_EQ(e->stream_finalize(false, 1, e->generation()),
            tl::unexpected(Error{ErrorKind::Internal, ""}));
  // The dead worker is not replaced until something needs one, which the next stream start does.
  EXPECT_EQ(spawns(), 1);

  ASSERT_TRUE(start_stream(*e, 2).has_value());
  EXPECT_EQ(spawns(), 2);
  EXPECT_EQ(logged("INFO", "Starting a fresh transcription worker for the loaded model"), 1u);
  e->stream_feed(2, std::vector<float>(1'600));
  EXPECT_TRUE(e->stream_finalize(false, 2, e->generation()).has_value());
}

TEST_F(EngineLoop, AStreamStartRefusedByTheWorkerKeepsItUnlessTheBackendFailed) {
  // Both refusals reach the caller, but only a backend failure costs the worker: the run that
  // follows uses the same process after status 10 and a second one after status 8.
  const struct {
    std::string name;
    int status;
    std::string text;
    int spawns;
  } cases[] = {
      {"engine error", 10, "unsupported request: stream begin: unsupported task (status 10)", 1},
      {"backend error", 8, "transcription backend failed (", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_scenarios();
    Json refusing = kRunsOk;
    refusing["stream"] = {{"begin_status", c.status}};
    scenario("", refusing);
    auto e = loaded_engine();
    auto started = start_stream(*e, 1);
    ASSERT_FALSE(started.has_value());
    EXPECT_THAT(started.error().message, StartsWith(c.text));
    EXPECT_EQ(run(*e), "hello");
    EXPECT_EQ(spawns(), c.spawns);
  }
}

TEST_F(EngineLoop, AStaleFinalizeIsCancelledAndDropsItsStream) {
  scenario("", stream_script());
  auto e = loaded_engine();
  const auto old = e->generation();
  ASSERT_TRUE(start_stream(*e, 1).has_value());
  // Nothing is being waited for, so the worker lives on. The stream becomes unusable only because
  // its finalize carries the old generation.
  e->cancel_in_flight();
  EXPECT_EQ(e->stream_finalize(false, 1, old), tl::unexpected(transcription_cancelled()));
  // Asking again under the current generation shows that the stale call removed the stream and did
  // not merely refuse to finish it.
  EXPECT_EQ(e->stream_finalize(false, 1, e->generation()),
            tl::unexpected(Error{ErrorKind::Internal, ""}));
  EXPECT_EQ(calls("kelvano_stream_finalize"), 0u);
}

TEST_F(EngineLoop, ABatchRunOrACancelDropsTheLiveStream) {
  Json s = stream_script();
  // Merges the run script into the stream script, so that one worker can serve both.
  s.update(kRunsOk);
  scenario("", s);
  auto e = loaded_engine();

  ASSERT_TRUE(start_stream(*e, 1).has_value());
  EXPECT_EQ(run(*e), "hello");
  EXPECT_EQ(e->stream_finalize(false, 1, e->generation()),
            tl::unexpected(Error{ErrorKind::Internal, ""}));

  ASSERT_TRUE(start_stream(*e, 2).has_value());
  e->stream_cancel(3);  // another stream: ignored
  e->stream_cancel(2);
  EXPECT_EQ(e->stream_finalize(false, 2, e->generation()),
            tl::unexpected(Error{ErrorKind::Internal, ""}));
  // The worker left both streams: inside one it would refuse a run and a new stream.
  EXPECT_TRUE(start_stream(*e, 3).has_value());
  EXPECT_EQ(spawns(), 1);
}

TEST_F(EngineLoop, AStreamResetPastItsDeadlineDiscardsTheWorker) {
  const struct {
    std::string name;
    bool gpu;
  } cases[] = {{"CPU worker", false}, {"GPU worker marks the GPU", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_scenarios();
    Json hanging = stream_script();
    hanging.update(kRunsOk);
    // The reset outlasts the 1.5 s cap by far, so the engine has to give up on the worker instead
    // of waiting for it.
    hanging["actions"] = Json::array({{{"call", "kelvano_stream_reset"}, {"sleep_ms", 60'000}}});
    scenario("", hanging, c.gpu);
    scenario("2", kRunsOk);
    auto e = loaded_engine(1500ms);
    ASSERT_TRUE(start_stream(*e, 1).has_value());
    e->stream_cancel(1);

    // The model stays: the next run starts a fresh worker.
    EXPECT_EQ(run(*e), "hello");
    EXPECT_EQ(spawns(), 2);
    // A hung worker marks the GPU only if the model was running on it.
    EXPECT_EQ(e->shared().gpu_unavailable(), c.gpu);
  }
  const auto lines = log_.lines();
  // logged() matches from the start of a message, while this text stands further along the line,
  // so the lines are searched directly. Each case adds one.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) {
                      return line.find("did not answer stream reset within 1.5s; killed it") !=
                             line.npos;
                    }),
      2);
  EXPECT_EQ(
      logged(
          "WARN",
          "Transcription GPU marked unavailable: transcription worker did not respond within 1.5s "
          "during stream reset on GPU 'Test GPU' ("),
      1u);
  // Discarded by the reset itself, not found dead by the run.
  EXPECT_EQ(logged("WARN", "Retrying the transcription"), 0u);
}

TEST_F(EngineLoop, AFinalizeTheWorkerRefusesRepliesFailure) {
  // The caller gets the same answer in both cases; the difference lies in the log and in whether
  // the next stream start needs a new worker.
  const struct {
    std::string name;
    int status;
    std::size_t logged;  // "Stream finalize failed: " lines
    int spawns;          // after the next stream start
  } cases[] = {
      {"engine error keeps the worker", 10, 1, 1},
      {"backend error discards it", 8, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_scenarios();
    Json refusing = stream_script();
    // Replaces the whole finalize script, so the worker answers with a status and no text.
    refusing["stream"]["finalize"] = {{"status", c.status}};
    scenario("", refusing);
    scenario("2", stream_script());
    const auto before =
        logged("ERROR", "Stream finalize failed: unsupported request: stream finalize: ");
    auto e = loaded_engine();
    ASSERT_TRUE(start_stream(*e, 1).has_value());
    EXPECT_EQ(e->stream_finalize(false, 1, e->generation()),
              tl::unexpected(Error{ErrorKind::Internal, ""}));
    EXPECT_EQ(
        logged("ERROR", "Stream finalize failed: unsupported request: stream finalize: ") - before,
        c.logged);
    EXPECT_TRUE(start_stream(*e, 2).has_value());
    EXPECT_EQ(spawns(), c.spawns);
  }
}

// ---- The thread ----

TEST_F(EngineLoop, AnEngineThreadThatCannotStartIsReported) {
  testing::TestThreadFactory threads;
  // The engine thread is the first one requested, so it is the one that fails. start() must then
  // return an error and no engine.
  threads.fail_next();
  auto started = TranscriptionEngine::start(options(std::nullopt, &threads));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "failed to start the transcription engine thread");
  EXPECT_EQ(threads.requests().at(0).name, "transcribe-engine");
}

// Starts every thread but the engine's, whose body (and with it the command receiver) is
// dropped unrun: the engine is gone from the first command on.
class NoEngineThread : public ThreadFactory {
 public:
  Result<std::unique_ptr<OsThread>> create(const std::string& name, const ThreadOptions& options,
                                           std::function<void()> entry) override {
    // Assigning a new body destroys the old one at once, along with everything it captured, so the
    // command receiver is gone before the thread even starts.
    if (name == "transcribe-engine") entry = [] {};
    return default_thread_factory().create(name, options, std::move(entry));
  }
};

TEST_F(EngineLoop, EveryCallAnswersThatAGoneEngineHasStopped) {
  NoEngineThread threads;
  auto started = TranscriptionEngine::start(options(std::nullopt, &threads));
  ASSERT_TRUE(started.has_value()) << started.error().message;
  auto& e = *started;
  // Calls that return a result carry this error, while stream_feed() and stream_cancel(), which
  // only queue, answer false. None may block on a reply that cannot come.
  const Error stopped{ErrorKind::Unavailable, "the transcription engine has stopped"};
  EXPECT_EQ(e->load_model(model_load()), tl::unexpected(stopped));
  EXPECT_EQ(e->unload_model(), tl::unexpected(stopped));
  EXPECT_EQ(e->transcribe(second_, {}, e->generation()), tl::unexpected(stopped));
  EXPECT_EQ(start_stream(*e, 1), tl::unexpected(stopped));
  EXPECT_FALSE(e->stream_feed(1, second_));
  EXPECT_EQ(e->stream_finalize(false, 1, e->generation()), tl::unexpected(stopped));
  EXPECT_FALSE(e->stream_cancel(1));
  EXPECT_EQ(spawns(), 0);
}

}  // namespace
}  // namespace noru::engine_supervisor
