// A live long-form dictation of 3 minutes with pauses, on a model that cannot take long audio
// by itself, through the program's worker with the engine's compute time fixed (the model's
// kelvano.compute_ms): the time from Finish to the Decoded reply, once the chunks cut while
// recording are decoded, against run_single_pass over the chunks that the stop still cuts
// (what is left to decode at the stop either way). Goal: at most 1.2x.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio_toolkit/chunking/chunker.h"
#include "audio_toolkit/vad/vad_backend.h"
#include "bench_support.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/live_transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/log_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "speech_signal/speech_signal.h"
#include "typed_events.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compares how long a live session takes to answer Finish with how long plain passes take over the
// audio still undecoded at that moment. The Fixture loads the model through a worker and replays
// the take through a chunker of its own, which tells how many chunks are cut during recording and
// which ones remain as the tail. The live benchmark streams the take, waits for that many decodes
// in the log, and only then starts its clock. The tail benchmark runs the remaining chunks one
// after another on the same manager. Both report manual time, and main prints the ratio.
constexpr std::uint32_t kComputeMs = 150;
// 180 seconds at 16000 samples per second, or 2,880,000 samples; at kBlock samples a time that is
// 1800 blocks.
constexpr std::size_t kTakeSamples = 180 * 16000;
constexpr std::size_t kBlock = 1600;  // what the recorder hands over: 100 ms

struct Fixture {
  Fixture() {
    noru::test_support::mount_test_typed_events<noru::StreamTextEvent>(*app.handle);
    fs::create_directories(app.dir / "models");
    fs::create_directories(app.dir / "hub");
    auto model = noru::gguf::speech_model("Tone", "canary", {"en"});
    model.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
    (void)noru::gguf::write_gguf(app.dir / "models" / "tone.gguf", model);
    noru::update_settings(*app.handle, [](noru::AppSettings& s) {
      s.selected_model = "tone";
      s.vad_backend = noru::VadBackend::Earshot;
      s.long_form_chunking = true;
    });

    noru::ModelManagerOptions model_options;
    model_options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    models = noru::ModelManager::create(*app.handle, std::move(model_options)).value();
    noru::TranscriptionManagerOptions options;
    options.engine.supervisor.log_level = [] { return std::uint8_t{1}; };
    // The supervisor is given the program's own executable, NORU_EXE, to start as the worker.
    options.engine.supervisor.worker_command_for_tests =
        noru::engine_supervisor::WorkerCommandForTests{NORU_EXE, {}};
    options.make_vad_backend = vad_factory(*app.handle);
    manager = noru::TranscriptionManager::create(*app.handle, models, std::move(options));
    // A failed load is remembered, not thrown, so that each benchmark can report itself as skipped
    // with a reason.
    is_ready = manager->load_model("tone", std::nullopt).has_value();
    plan = manager->prepare_transcription({}).value().plan;

    // The cuts the live session makes, block by block as the recorder hands them over.
    noru::chunking::LongFormChunker chunker(
        [make = vad_factory(*app.handle)] { return make(noru::VadBackend::Earshot); });
    // The blocks must be the same size as those live_finish_seconds sends, and the detector the
    // same as in the settings above. The resulting count has to match what the live session cuts,
    // because that function waits for this many decodes.
    for (std::size_t at = 0; at < take.samples.size(); at += kBlock) {
      chunker.push_samples(std::span(take.samples).subspan(at, block_at(at)));
      cut_while_recording += chunker.cut_while_streaming().size();
    }
    // Called after the last block, so it returns just what streaming had not cut yet. These chunks
    // are the whole workload of BM_TailPasses.
    tail = chunker.cut_remaining();
  }

  static std::function<
      noru::Result<std::unique_ptr<noru::vad::VadBackendDetector>>(noru::VadBackend)>
  vad_factory(const noru::shell::AppHandle& handle) {
    // The handle is captured by value, so the factory can be stored in the options and called
    // after the reference passed in is gone.
    return [handle](noru::VadBackend backend) {
      return noru::vad::create_vad_backend(backend, handle);
    };
  }
  // Shortens the last block when the take is not a multiple of kBlock. The offset must be below
  // the sample count, or the unsigned subtraction wraps.
  std::size_t block_at(std::size_t at) const { return std::min(kBlock, take.samples.size() - at); }
  std::size_t decoded_chunks() const {
    std::size_t n = 0;
    // Scans the whole log on each call and adds one per matching line. The total keeps growing
    // across iterations, so a caller compares it with an earlier reading. The text must match the
    // message logged for a decoded chunk.
    for (const auto& line : log.lines())
      n += line.find("Decoded long-form chunk ") != std::string::npos;
    return n;
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
  // the manager and the models go before the app they were created from, and the log capture goes
  // last.
  noru::test_support::LogCapture log;
  noru::test_support::SettingsApp app{noru::shell::testing::Control::Mode::Manual, true};
  std::shared_ptr<noru::ModelManager> models;
  std::shared_ptr<noru::TranscriptionManager> manager;
  bool is_ready = false;
  noru::RunPlan plan;
  // A 3-minute take: sentences parted by pauses of two to five seconds.
  noru::speech_signal::SpeechTake take = noru::speech_signal::take_with_pauses(kTakeSamples);
  std::size_t cut_while_recording = 0;
  std::vector<std::vector<float>> tail;
};

Fixture* the_fixture = nullptr;  // made and ended by main, around the runs
Fixture& fixture() { return *the_fixture; }

// Records the take into a live session, waits until what it cut is decoded, then times
// Finish to the reply.
std::optional<double> live_finish_seconds(Fixture& f) {
  noru::TranscriptionManager& manager = *f.manager;
  // Taken before the stream starts, since lines from earlier iterations are still in the log. If
  // 30 are there and this take cuts 20 while recording, the wait below ends at 50.
  const std::size_t decoded_before = f.decoded_chunks();
  manager.start_stream();
  // Blocks are sent as fast as the loop runs, not at recording speed, so the session may still
  // have a backlog when the last one is in.
  for (std::size_t at = 0; at < f.take.samples.size(); at += kBlock)
    noru::live_audio_tap(manager.live_tap(), std::span(f.take.samples).subspan(at, f.block_at(at)));
  // Clears that backlog before the clock starts; otherwise decoding that belongs to the recording
  // phase would be charged to Finish.
  while (f.decoded_chunks() < decoded_before + f.cut_while_recording)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto began = Clock::now();
  // Taking the slot is part of stopping a recording, so it falls inside the timed span. An empty
  // result means there is no stream worker to finish.
  auto door = noru::take_stream_worker_slot(manager.live_tap());
  if (!door) return std::nullopt;
  // The sending half travels inside the Finish message, and this thread keeps the receiving half
  // to block on.
  auto [reply, answer] = noru::make_channel<noru::LiveReply>();
  (void)door->sender.send(
      noru::LiveMessage{noru::LiveMessage::Finish{f.take.samples.size(), std::move(reply)}});
  // Lets go of the slot, and the sender in it, before blocking on the answer.
  door.reset();
  auto got = answer.recv();
  // The clock is read before the reply is examined, so comparing the text costs nothing in the
  // result.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (got.status != noru::RecvStatus::Ready) return std::nullopt;
  const auto* decoded = std::get_if<noru::LiveReply::Decoded>(&got.value->value);
  // The text is compared with that of the full take, so a reply that lost a chunk decoded earlier
  // fails as well.
  if (decoded == nullptr || decoded->output.text != f.take.text) return std::nullopt;
  // Waits for the session id to return to zero, so the next iteration does not start a stream
  // while this one is still closing.
  while (manager.live_session().load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return seconds;
}

void BM_LiveFinishToDecoded(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.is_ready) {
    state.SkipWithError("the model did not load");
    return;
  }
  for (auto _ : state) {
    auto seconds = live_finish_seconds(f);
    if (!seconds) {
      state.SkipWithError("the live session did not decode the take");
      return;
    }
    // Manual time counts the Finish span alone; streaming the take and waiting for the backlog are
    // left out.
    state.SetIterationTime(*seconds);
  }
  state.counters["chunks_while_recording"] = static_cast<double>(f.cut_while_recording);
  state.counters["chunks_at_stop"] = static_cast<double>(f.tail.size());
}
// The iteration count and manual time become part of the benchmark's name, which main spells out
// for the reporter. Change them in both places.
BENCHMARK(BM_LiveFinishToDecoded)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TailPasses(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.is_ready) {
    state.SkipWithError("the model did not load");
    return;
  }
  for (auto _ : state) {
    // Read anew for each iteration, before the clock starts, because run_single_pass is told which
    // engine generation it is meant for.
    const std::uint64_t generation = f.manager->engine().generation();
    const auto began = Clock::now();
    for (const auto& chunk : f.tail) {
      if (!f.manager->run_single_pass(generation, chunk, f.plan, "tone")) {
        state.SkipWithError("a pass failed");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
  }
}
BENCHMARK(BM_TailPasses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Owned by main and not by a static, so the manager and its worker are shut down when main
  // returns, before static objects are destroyed.
  auto made = std::make_unique<Fixture>();
  the_fixture = made.get();
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  reporter.cost("live long-form Finish to Decoded / passes over the tail",
                {"BM_LiveFinishToDecoded/iterations:3/manual_time"},
                {"BM_TailPasses/iterations:3/manual_time"}, "goal <= 1.2x");
  the_fixture = nullptr;
  return 0;
}
