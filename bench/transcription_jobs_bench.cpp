// The background transcriptions against what they stand in for, on ten minutes of tone speech:
// - the import of a FLAC and an MP3 file up to its queued history entry, against the ffmpeg
//   tool writing the same file as a 16 kHz mono WAV (`ffmpeg -i F -ac 1 -ar 16000 out.wav`);
// - a job over an entry of that length, against the manager's `transcribe` of the same samples
//   with long_form_chunking on. Both run against a worker process of the stand-in engine whose
//   every pass takes the model's kelvano.compute_ms, so the ratio is the program's own cost.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio_toolkit/audio/utils.h"
#include "bench_support.h"
#include "managers/transcription_jobs/background_queue.h"
#include "managers/transcription_jobs/media_import.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "noru_test/ffmpeg.h"
#include "noru_test/log_capture.h"
#include "transcription_app.h"

namespace {

namespace fs = std::filesystem;
using noru::test_support::run_ffmpeg;

constexpr std::uint32_t kComputeMs = 40;
constexpr int kSeconds = 600;

using Format = noru::test_support::MediaFormat;

const Format kFormats[] = {
    {"flac", "talk.flac", {"-c:a", "flac"}},
    {"mp3", "talk.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
};

}  // namespace

int main(int argc, char** argv) {
  const auto ffmpeg = noru::test_support::ffmpeg_for_reference();
  if (!ffmpeg) return 0;
  const std::string& tool = *ffmpeg;
  noru::test_support::LogCapture log;  // keeps the program's log lines off the table
  noru::test_support::TranscriptionApp t;
  auto model = noru::gguf::speech_model("Tone", "canary", {"en"});
  model.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
  if (auto written = t.write_model(model); !t.model_written || !written) {
    std::printf("could not write the model\n");
    return 1;
  }
  auto manager = t.start_manager();
  noru::BackgroundTranscriptionQueueOptions options;
  options.start_worker = false;  // the imports' jobs only wait
  auto made = noru::BackgroundTranscriptionQueue::create(*t.app.handle, std::move(options));
  if (!made) {
    std::printf("%s\n", made.error().message.c_str());
    return 1;
  }
  std::shared_ptr<noru::BackgroundTranscriptionQueue> queue = *made;

  // Ten minutes at 44.1 kHz (each sample held), as a recording off another device would be,
  // in each format.
  const auto spoken = noru::test_support::long_talk(kSeconds);
  const std::vector<float>& talk = spoken.first;
  const std::string& text = spoken.second;
  const fs::path source = t.app.dir / "talk.wav";
  {
    std::vector<float> at_44k;
    at_44k.reserve(talk.size() * 44100 / 16000 + 1);
    for (std::size_t k = 0; k * 16000 / 44100 < talk.size(); ++k)
      at_44k.push_back(talk[k * 16000 / 44100]);
    noru::test_support::write_file(source, noru::speech_signal::wav_bytes(at_44k, 44100));
  }
  std::vector<std::string> paths;
  paths.reserve(std::size(kFormats));  // the benchmarks hold references into it
  for (const Format& f : kFormats) {
    auto encoded = noru::test_support::encode_media(tool, source, f, t.app.dir.path());
    if (!encoded) {
      std::printf("could not make the %s file: %s\n", f.name, encoded.error().message.c_str());
      return 1;
    }
    paths.push_back(encoded->string());
    const std::string& path = paths.back();
    benchmark::RegisterBenchmark(fmt::format("import/{}/ours", f.name).c_str(),
                                 [&t, &queue, &path](benchmark::State& state) {
                                   for (auto _ : state) {
                                     auto entry =
                                         noru::import_media_file(*t.app.handle, path, *queue);
                                     state.PauseTiming();
                                     if (!entry) {
                                       state.SkipWithError(entry.error().message.c_str());
                                       break;
                                     }
                                     // The next import takes the same name again: the wall clock
                                     // stands still.
                                     fs::remove(t.history->recordings_dir() / entry->file_name);
                                     state.ResumeTiming();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string out = (t.app.dir / fmt::format("ffmpeg-{}.wav", f.name)).string();
    benchmark::RegisterBenchmark(
        fmt::format("import/{}/ffmpeg", f.name).c_str(),
        [&tool, &path, out](benchmark::State& state) {
          for (auto _ : state)
            benchmark::DoNotOptimize(
                run_ffmpeg(tool, {"-i", path, "-ac", "1", "-ar", "16000", "-y", out}, false));
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  // The entry the jobs transcribe, its text checked once before any time is trusted.
  noru::HistoryEntry entry;
  entry.file_name = "talk-16k.wav";
  if (!noru::save_wav_file(t.history->recordings_dir() / entry.file_name, talk)) return 1;
  const std::int64_t id = t.history->insert_entry(std::move(entry)).value().id;
  std::atomic<bool> cancel = false;
  auto job = noru::run_transcription_job(*t.app.handle, id, cancel, {});
  auto direct = manager->transcribe(t.app.control.clock().now(), talk);
  if (!job || !direct) {
    std::printf("%s\n", (job ? direct.error() : job.error()).message.c_str());
    return 1;
  }
  std::string job_text = t.history->get_entry_by_id(id).value()->transcription_text;
  for (std::size_t at; (at = job_text.find("\n\n")) != std::string::npos;)
    job_text.replace(at, 2, " ");
  std::printf("job text %s, transcribe text %s\n", job_text == text ? "matches" : "DIFFERS",
              direct->text == text ? "matches" : "DIFFERS");

  benchmark::RegisterBenchmark("job/ours",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   auto done =
                                       noru::run_transcription_job(*t.app.handle, id, cancel, {});
                                   if (!done) state.SkipWithError(done.error().message.c_str());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("job/transcribe",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   auto done =
                                       manager->transcribe(t.app.control.clock().now(), talk);
                                   if (!done) state.SkipWithError(done.error().message.c_str());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter, 5);
  std::printf("\nten minutes of tone speech, engine passes of %u ms:\n", kComputeMs);
  for (const Format& f : kFormats)
    reporter.cost(fmt::format("import {} vs ffmpeg -ac 1 -ar 16000", f.name),
                  {fmt::format("import/{}/ours/real_time", f.name)},
                  {fmt::format("import/{}/ffmpeg/real_time", f.name)}, "goal <= 1.1x");
  reporter.cost("job vs transcribe (long_form_chunking)", {"job/ours/iterations:1/real_time"},
                {"job/transcribe/iterations:1/real_time"}, "goal <= 1.1x");
  queue->stop();
  benchmark::Shutdown();
  return 0;
}
