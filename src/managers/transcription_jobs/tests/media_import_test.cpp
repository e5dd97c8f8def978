/*
 * Imports real files into a temporary history and checks what is left behind: the recordings
 * folder, the history rows and the emitted events. The wall clock is fixed, so recording names and
 * timestamps are known in advance, and the queue has no worker, so a queued job stays queued.
 * Failures are produced through the rename seam, by dropping the history table and by putting a
 * file where the folder belongs; after each one the folder must hold nothing new.
 */
#include "managers/transcription_jobs/media_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/decode/decode.h"
#include "audio_toolkit/audio/wav_header.h"
#include "core/files/rename.h"
#include "noru_test/log_capture.h"
#include "speech_signal/speech_signal.h"
#include "transcription_app.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The odd 123 ms tell the two uses of the clock apart: the file name keeps them, while the entry's
// timestamp is cut to 1'700'000'000 seconds.
constexpr std::int64_t kNowMs = 1'700'000'000'123;

// Imports into a temporary history, with a queue that runs nothing, at a fixed wall time.
class Import : public ::testing::Test {
 protected:
  Import() {
    t.app.control.clock().set_wall_time(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)));
    BackgroundTranscriptionQueueOptions options;
    options.start_worker = false;
    queue = BackgroundTranscriptionQueue::create(*t.app.handle, std::move(options)).value();
  }

  fs::path media(const std::string& name, const std::string& bytes) const {
    const fs::path path = t.app.dir / name;
    test_support::write_file(path, bytes);
    return path;
  }
  // The signal is encoded at the same rate that the header states, so the file is consistent at
  // rates other than 16 kHz too.
  fs::path speech_wav(const std::string& name, std::uint32_t rate = 16000) const {
    return media(name,
                 speech_signal::wav_bytes(speech_signal::encode_speech("hello", "", rate), rate));
  }
  Result<HistoryEntry> import(const fs::path& path, const MediaImportSeams& seams = {}) {
    return import_media_file(*t.app.handle, path.string(), *queue, seams);
  }
  fs::path recordings() const { return t.history->recordings_dir(); }
  // Sorted because directory order is unspecified. "-" sorts before ".", so "...123-1.wav" comes
  // ahead of "...123.wav" in the expected lists.
  std::vector<std::string> recording_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(recordings())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t rows() const {
    return t.history->get_history_entries(std::nullopt, std::nullopt).value().entries.size();
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : t.app.control.emitted()) out.push_back(e.event + " " + e.payload);
    return out;
  }

  test_support::LogCapture log;
  test_support::TranscriptionApp t;
  std::shared_ptr<BackgroundTranscriptionQueue> queue;
};

TEST_F(Import, StoresTheAudioAndQueuesTheNewEntry) {
  // 44.1 kHz input, so the 16 kHz checked below can only come from resampling.
  const fs::path file = speech_wav("talk.wav", 44100);
  auto entry = import(file);
  ASSERT_TRUE(entry) << entry.error().message;

  HistoryEntry want;
  // The id is given out by the insert, so it is taken from the result; the other fields follow
  // from the fixed clock and the file's name.
  want.id = entry->id;
  want.file_name = "noru-file-1700000000123.wav";
  want.timestamp = 1'700'000'000;
  want.title = format_entry_title(1'700'000'000);
  want.source_name = "talk.wav";
  EXPECT_EQ(*entry, want);
  EXPECT_EQ(t.history->get_entry_by_id(entry->id).value(), want);
  EXPECT_THAT(recording_files(), ElementsAre(want.file_name));

  // The recording is the decoded audio, at 16 kHz in one channel.
  const auto decoded = decode::decode_audio_file(file).value();
  WavFile wav = open_wav_file(recordings() / want.file_name).value();
  const WavHeader header = read_wav_header(wav.get()).value();
  EXPECT_EQ(header.format.sample_rate, 16000u);
  EXPECT_EQ(header.format.channels, 1);
  // Only the number of samples is compared: the recording holds 16-bit values, the decoder returns
  // floats.
  EXPECT_EQ(read_pcm16_samples(wav.get(), header.data_bytes).value().size(), decoded.size());

  // The history announces the entry before its job is queued.
  const auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0], ::testing::StartsWith(R"(history-update-payload {"action":"added")"));
  EXPECT_EQ(seen[1],
            fmt::format(R"(transcription-job {{"entry_id":{},"status":{{"state":"queued"}}}})",
                        entry->id));
  EXPECT_EQ(log.count(fmt::format("Queued file transcription for history entry {}", entry->id)),
            1u);
}

// The plain name is taken by a finished file and "-1" by a partial alone, so the first import
// lands on "-2". The second finds "-3" free, loses it during the move and writes again as "-4".
TEST_F(Import, NeverTakesANameThatIsInUse) {
  test_support::write_file(recordings() / "noru-file-1700000000123.wav", "theirs");
  test_support::write_file(recordings() / "noru-file-1700000000123-1.wav.partial", "in progress");
  auto entry = import(speech_wav("a.wav"));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->file_name, "noru-file-1700000000123-2.wav");
  EXPECT_EQ(test_support::read_file(recordings() / "noru-file-1700000000123.wav"), "theirs");

  // Another import takes the name between the write and the move: the next one is used.
  MediaImportSeams racing;
  // Plants the rival file only for "-3" and then calls the real rename, so the refusal is the real
  // one and the move to "-4" succeeds.
  racing.rename_file = [](const fs::path& from, const fs::path& to) -> Status {
    if (to.filename() == "noru-file-1700000000123-3.wav") test_support::write_file(to, "racer");
    return rename_without_replacing(from, to);
  };
  entry = import(speech_wav("b.wav"), racing);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->file_name, "noru-file-1700000000123-4.wav");
  EXPECT_EQ(test_support::read_file(recordings() / "noru-file-1700000000123-3.wav"), "racer");
  // The list also shows that the partial for "-3" was removed after the lost race, while the
  // partial of the other import was left alone.
  EXPECT_THAT(recording_files(),
              ElementsAre("noru-file-1700000000123-1.wav.partial", "noru-file-1700000000123-2.wav",
                          "noru-file-1700000000123-3.wav", "noru-file-1700000000123-4.wav",
                          "noru-file-1700000000123.wav"));
}

TEST_F(Import, InputWithoutAudioChangesNothing) {
  // A plain open of a pipe for reading blocks until a writer comes, and none does, so an import
  // that did not refuse it would hang here.
  const fs::path fifo = t.app.dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(t.app.dir / "folder.mp3");
  const struct {
    std::string name;
    fs::path path;
  } cases[] = {
      {"a missing file", t.app.dir / "missing.flac"},
      {"a folder", t.app.dir / "folder.mp3"},
      {"a pipe", fifo},
      {"a text file", media("notes.txt", "just some words, nothing to hear\n")},
      {"a WAV without samples", media("empty.wav", speech_signal::wav_bytes({}, 16000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode::decode_audio_file(c.path);
    // A decoder error has to pass through the import unchanged. A file that decodes to no samples
    // gets the import's own message.
    const std::string want = decoded ? "The file has no audio" : decoded.error().message;
    auto entry = import(c.path);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message, want);
  }
  EXPECT_THAT(recording_files(), IsEmpty());
  EXPECT_EQ(rows(), 0u);
  EXPECT_THAT(events(), IsEmpty());
}

// Fails the move, the insert and the write in turn. The dropped table and the replaced folder are
// not restored, so the cases cannot be reordered freely: the insert case needs a folder that can
// still be written.
TEST_F(Import, AFailedStepLeavesNoFileBehind) {
  const fs::path file = speech_wav("a.wav");
  MediaImportSeams broken;
  broken.rename_file = [](const fs::path&, const fs::path&) -> Status {
    return fail(ErrorKind::Io, "Input/output error (os error 5)");
  };
  auto renamed = import(file, broken);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, "Input/output error (os error 5)");
  EXPECT_THAT(recording_files(), IsEmpty());

  // The insert now fails after the recording has reached its final name, which tests the removal
  // of a finished file.
  ASSERT_TRUE(t.history->get_connection().value().execute("DROP TABLE transcription_history"));
  auto inserted = import(file);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message, "no such table: transcription_history");
  EXPECT_THAT(recording_files(), IsEmpty());

  // A file where the recordings folder should be: the write fails.
  fs::remove_all(recordings());
  // Nothing can exist below a plain file, so the first name counts as free and the error comes
  // from creating its partial.
  test_support::write_file(recordings(), "not a folder");
  auto written = import(file);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            fmt::format("Failed to create {}: Not a directory",
                        (recordings() / "noru-file-1700000000123.wav.partial").string()));
  // None of the three failures may announce an entry or queue a job.
  EXPECT_THAT(events(), IsEmpty());
}

// The last three rows leave no component to use: "/" has an empty relative path, "." is skipped
// and ".." cancels "a".
TEST(MediaSourceName, IsTheLastComponentOrTheWholePath) {
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"/music/talk.mp3", "talk.mp3"},
      {"talk.mp3", "talk.mp3"},
      {"/music/live/", "live"},
      {"a/../b.ogg", "b.ogg"},
      {"/", "/"},
      {"a/..", "a/.."},
      {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(media_source_name(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace noru
