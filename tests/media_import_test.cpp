// A media file through the whole import: a FLAC that the ffmpeg tool made of tone speech goes
// in by the `transcribe_file` command, is stored beside a temporary history, and its job runs
// on the queue's own thread against a worker process of the stand-in engine, to the text in
// the entry.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_call.h"
#include "commands/command_table.h"
#include "managers/transcription_jobs/background_queue.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/ffmpeg.h"
#include "speech_signal/speech_signal.h"
#include "transcription_app.h"

namespace noru {
namespace {

using Json = nlohmann::json;
using test_support::eventually;

TEST(MediaImport, AFlacFileBecomesAnEntryWithItsText) {
  const auto ffmpeg = test_support::find_ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "the ffmpeg tool is not installed: no FLAC to import";
  test_support::CountingThreads threads;  // outlives the queue's worker
  test_support::TranscriptionApp t;
  t.start_manager();
  BackgroundTranscriptionQueueOptions options;
  options.threads = &threads;
  auto queue = BackgroundTranscriptionQueue::create(*t.app.handle, std::move(options)).value();
  t.app.handle->manage(queue);
  t.app.handle->manage<TranscriptionJobQueue>(queue);
  CommandDispatcher dispatcher;
  register_command_table(dispatcher);

  const std::filesystem::path wav = t.app.dir / "talk.wav";
  const std::filesystem::path flac = t.app.dir / "talk.flac";
  test_support::write_file(
      wav, speech_signal::wav_bytes(speech_signal::encode_speech("hello world", "", 44100), 44100));
  ASSERT_TRUE(
      test_support::run_ffmpeg(*ffmpeg, {"-i", wav.string(), "-c:a", "flac", flac.string()}));

  auto answer = test_support::call_command(dispatcher, t.app.control, *t.app.handle,
                                           "transcribe_file", Json{{"path", flac.string()}}.dump());
  ASSERT_TRUE(answer) << answer.error().dump();
  const Json entry = Json::parse(*answer);
  const std::int64_t id = entry["id"].get<std::int64_t>();
  EXPECT_EQ(entry["source_name"], "talk.flac");
  EXPECT_EQ(entry["transcription_text"], "");

  // "queued", "running" from 0 on, then "finished".
  auto states = [&] {
    std::vector<std::string> seen;
    for (const auto& e : t.app.control.emitted()) {
      if (e.event != "transcription-job") continue;
      const Json p = Json::parse(e.payload);
      EXPECT_EQ(p["entry_id"], id);
      if (seen.empty() || seen.back() != p["status"]["state"]) seen.push_back(p["status"]["state"]);
    }
    return seen;
  };
  ASSERT_TRUE(eventually([&] { return !states().empty() && states().back() == "finished"; }));
  EXPECT_EQ(states(), (std::vector<std::string>{"queued", "running", "finished"}));

  const HistoryEntry stored = *t.history->get_entry_by_id(id).value();
  EXPECT_EQ(stored.transcription_text, "hello world");
  EXPECT_EQ(stored.file_name, entry["file_name"]);
  EXPECT_TRUE(std::filesystem::is_regular_file(t.history->recordings_dir() / stored.file_name));
  EXPECT_FALSE(t.manager->is_file_transcribing());
  queue->stop();
  EXPECT_TRUE(eventually([&] { return threads.running() == 0; }));
}

}  // namespace
}  // namespace noru
