// The dictation task: how each dictation ends, what a cancellation at each of its checkpoints
// leaves behind, the recording's file, and one whole dictation through the tone engine.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/wav_header.h"
#include "clipboard/dictation_counter.h"
#include "dictation_rig.h"
#include "speech_signal/speech_signal.h"

namespace noru::dictation_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Half a second of sound: the task lengthens it to 20,000 samples.
const std::vector<float> kHalfSecond(8'000, 0.25f);

// The suffix sits before the extension, so "-1" ends the name in "-1.wav". The wall time is cut to
// whole seconds: the result matches the task's file only while the rig's clock is still in the
// second in which the task named it.
std::string recording_name(DictationRig& rig, std::string_view suffix = "") {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(rig.clock().wall_now().time_since_epoch())
          .count();
  return fmt::format("noru-{}{}.wav", secs, suffix);
}

// Two bytes make one sample, so 40,000 data bytes count as 20,000. A file that cannot be opened,
// or whose header cannot be read, gives 0, which fails the caller's comparison.
std::uint64_t wav_samples(const fs::path& path) {
  auto file = open_wav_file(path);
  if (!file) return 0;
  auto header = read_wav_header(file->get());
  return header ? header->data_bytes / 2 : 0;
}

// Empty braces for row_text mean no history row, while "" means a row with an empty transcript;
// the two must not be swapped. audio_seconds is compared only when outcome is not empty, so the
// 1.25 of the case "a text" is not looked at.
struct OutcomeCase {
  std::string_view name;
  std::function<void(DictationRig&)> arrange;
  bool post_process;
  std::string outcome;  // of the task's complete event; "" when it hands the text to the paste
  double audio_seconds;
  std::optional<NoticeCode> notice;
  std::optional<std::string> row_text;  // the history row's transcript; none: no row
};

TEST(DictationTask, EndsEachDictationInExactlyOneWay) {
  const OutcomeCase cases[] = {
      {"this binding does not record", [](DictationRig&) {}, false, "empty", 0.0, {}, {}},
      {"nothing was recorded",
       [](DictationRig& rig) { rig.start_recording(); },
       false,
       "empty",
       0.0,
       {},
       {}},
      {"digital silence and no text",
       [](DictationRig& rig) {
         // The 8,000 zeros are still a recording: they are lengthened, written to a file and given
         // a row, unlike the case before, where no samples came.
         rig.start_recording();
         rig.deliver(std::vector<float>(8'000, 0.0f));
         rig.transcript("");
       },
       false, "silent", 1.25, NoticeCode::MicrophoneSilent, ""},
      {"the transcription fails",
       [](DictationRig& rig) {  // no live result and no model loaded
         rig.start_recording();
         rig.deliver(kHalfSecond);
       },
       true, "failed", 1.25, NoticeCode::TranscriptionFailed, ""},
      {"a text",
       [](DictationRig& rig) {
         rig.start_recording();
         rig.deliver(kHalfSecond);
         rig.transcript("hello world");
       },
       false,
       "",
       1.25,
       {},
       "hello world"},
      {"the hook prints only white space",
       [](DictationRig& rig) {
         rig.start_recording();
         rig.deliver(kHalfSecond);
         rig.transcript("hello world");
         // The row is recorded before the hook runs, so it keeps "hello world" although the hook's
         // white space leaves nothing to paste.
         rig.hook_output = " \n\t";
       },
       false,
       "empty",
       1.25,
       {},
       "hello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig;
    c.arrange(rig);
    rig.run_task("transcribe", c.post_process);

    const auto completes = rig.events("transcription-complete-event");
    if (c.outcome.empty()) {
      // The paste runs on a thread of its own and may come after run_task has returned, hence the
      // wait. The complete events were read before it, so the check that follows speaks of the
      // task alone.
      ASSERT_TRUE(eventually([&] { return rig.pastes().size() == 1; }));
      EXPECT_THAT(completes, IsEmpty());
      EXPECT_EQ(rig.pastes().front().sample_count, 20'000u);
    } else {
      ASSERT_THAT(completes, SizeIs(1));
      EXPECT_EQ(completes.front()["outcome"], c.outcome);
      // 20,000 samples at 16,000 a second are 1.25 s, a value a double holds exactly, so plain
      // equality works.
      EXPECT_EQ(completes.front()["audio_seconds"], c.audio_seconds);
      EXPECT_THAT(rig.pastes(), IsEmpty());
      EXPECT_EQ(rig.tray_activity(), TrayActivity::Idle);
    }
    if (c.notice) {
      ASSERT_THAT(rig.notices(), SizeIs(1));
      EXPECT_EQ(rig.notices().front().code, *c.notice);
    } else {
      EXPECT_THAT(rig.notices(), IsEmpty());
    }
    const auto rows = rig.rows();
    if (c.row_text) {
      ASSERT_THAT(rows, SizeIs(1));
      EXPECT_EQ(rows.front().transcription_text, *c.row_text);
      EXPECT_EQ(rows.front().post_process_requested, c.post_process);
      EXPECT_EQ(wav_samples(rig.tone.history->recordings_dir() / rows.front().file_name), 20'000u);
    } else {
      EXPECT_THAT(rows, IsEmpty());
      EXPECT_THAT(rig.recordings(), IsEmpty());
    }
    EXPECT_THAT(rig.inbox.take_texts(), ElementsAre("finished"));
  }
}

TEST(DictationTask, AFailedTranscriptionTellsItsReason) {
  DictationRig rig;
  rig.start_recording();
  rig.deliver(kHalfSecond);
  rig.run_task();
  ASSERT_THAT(rig.notices(), SizeIs(1));
  EXPECT_EQ(rig.notices().front().detail, "Model is not loaded for transcription.");
  EXPECT_EQ(rig.log.count("ERROR noru_app_lib::actions Transcription failed: Model is not loaded "
                          "for transcription."),
            1u);
}

TEST(DictationTask, HandsThePostProcessedTextOnAndKeepsBothInTheHistory) {
  DictationRig rig;
  rig.start_recording("transcribe_with_post_process");
  rig.deliver(kHalfSecond);
  rig.transcript("hello world");
  rig.processed_text = "Hello, world.";
  // The counter lives outside the rig, so earlier tests in the process may have moved it. Its
  // value is read before the task and compared, not assumed to be a fixed number.
  const std::uint64_t counter = dictation_counter().load();
  rig.run_task("transcribe_with_post_process", true);

  ASSERT_TRUE(eventually([&] { return rig.pastes().size() == 1; }));
  const PasteRequest paste = rig.pastes().front();
  EXPECT_EQ(paste.text, "Hello, world.");
  EXPECT_FALSE(paste.post_process_failed);
  EXPECT_EQ(paste.dictation_counter, counter);
  EXPECT_EQ(paste.recorder, rig.recorder.get());
  EXPECT_EQ(rig.post_processed, (std::vector<std::pair<std::string, bool>>{{"hello world", true}}));
  ASSERT_THAT(rig.rows(), SizeIs(1));
  const HistoryEntry row = rig.rows().front();
  EXPECT_EQ(row.transcription_text, "hello world");
  EXPECT_EQ(row.post_processed_text, "Hello, world.");
  EXPECT_EQ(row.post_process_prompt, "Polish");
  EXPECT_EQ(row.language, "en");
  EXPECT_EQ(row.file_name, recording_name(rig));
}

// What stays follows the task's order: the samples are taken, the file is written, the text is
// post-processed, the row is recorded and then the hook runs. A cancellation before the file
// leaves nothing, one between file and row leaves the file, and one in the hook leaves both.
struct CheckpointCase {
  std::string_view checkpoint;  // the line after "Transcription operation cancelled "
  std::function<void(DictationRig&)> arrange;
  bool tick;  // the cancellation is noticed by the poll of a pending step
  bool wav;   // the recording's file stays
  bool row;   // and its history row
};

TEST(DictationTask, ACancellationAtEachCheckpointEndsQuietlyWithNothingHalfDone) {
  const CheckpointCase cases[] = {
      {"after recording stop",
       [](DictationRig& rig) {
         rig.log.on("Recording stopped and samples retrieved", [&rig] { rig.cancel(); });
       },
       false, false, false},
      {"before output handling",
       [](DictationRig& rig) { rig.log.on("Transcription result", [&rig] { rig.cancel(); }); },
       false, true, false},
      {"after transcription error",
       [](DictationRig& rig) {
         rig.transcript_reply = false;  // no live result, no model: the transcription fails
         // The cancellation comes before the transcription has failed, so it must win over the
         // failure: no notice and no "failed" event.
         rig.log.on("Audio vector length", [&rig] { rig.cancel(); });
       },
       false, true, false},
      {"during output handling",
       [](DictationRig& rig) { rig.post_process_step = Step::CancelThenWait; }, true, true, false},
      {"before paste", [](DictationRig& rig) { rig.post_process_step = Step::CancelThenAnswer; },
       false, true, false},
      {"during hook", [](DictationRig& rig) { rig.hook_step = Step::CancelThenWait; }, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checkpoint);
    DictationRig rig;
    rig.start_recording();
    rig.deliver(kHalfSecond);
    // This comes before the transcript is set, since one case clears transcript_reply to leave the
    // transcription without a result.
    c.arrange(rig);
    if (rig.transcript_reply) rig.transcript("hello world");
    // Tray and overlay are first put in the state that an action's stop leaves. Otherwise the
    // checks for an idle tray and a hidden overlay could pass with the task doing nothing about
    // them.
    request_overlay_state(rig.handle(), "transcribing");
    change_tray_icon(rig.handle(), TrayActivity::Transcribing);
    rig.run_task("transcribe", true, c.tick);

    EXPECT_EQ(rig.log.count(fmt::format("Transcription operation cancelled {}", c.checkpoint)), 1u);
    // The shared beginning of the messages is counted too: one match in total means that no second
    // checkpoint reported the same cancellation.
    EXPECT_EQ(rig.log.count("Transcription operation cancelled"), 1u);
    EXPECT_THAT(rig.events("transcription-complete-event"), IsEmpty());
    EXPECT_THAT(rig.notices(), IsEmpty());
    EXPECT_EQ(rig.tray_activity(), TrayActivity::Idle);
    EXPECT_FALSE(dictation_overlay_shown(rig.handle()));
    EXPECT_THAT(rig.pastes(), IsEmpty());
    EXPECT_EQ(rig.recordings().size(), c.wav ? 1u : 0u);
    EXPECT_EQ(rig.rows().size(), c.row ? 1u : 0u);
    EXPECT_THAT(rig.inbox.take_texts(), ElementsAre("finished"));
  }
}

TEST(DictationTask, ARecordingOfTheSameSecondTakesTheNextFreeName) {
  DictationRig rig;
  const fs::path taken = rig.tone.history->recordings_dir() / recording_name(rig);
  // The unnamed stream closes at the end of its statement, so the file is complete before the task
  // looks for a free name. With the plain name and "-1" taken, the recording gets "-2".
  std::ofstream(taken) << "someone else's";
  std::ofstream(rig.tone.history->recordings_dir() / recording_name(rig, "-1")) << "and another";
  rig.start_recording();
  rig.deliver(kHalfSecond);
  rig.transcript("hello world");
  rig.run_task();

  ASSERT_THAT(rig.rows(), SizeIs(1));
  EXPECT_EQ(rig.rows().front().file_name, recording_name(rig, "-2"));
  std::ifstream in(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

TEST(DictationTask, AFileThatCannotBeWrittenCostsTheRowButNotTheText) {
  DictationRig rig;
  const fs::path dir = rig.tone.history->recordings_dir();
  // The folder has to go first, as a file cannot be created under the name of an existing
  // directory. With a file in its place, opening a WAV inside it fails.
  fs::remove_all(dir);
  std::ofstream(dir) << "a file where the folder should be";
  rig.start_recording();
  rig.deliver(kHalfSecond);
  rig.transcript("hello world");
  rig.run_task();

  ASSERT_TRUE(eventually([&] { return rig.pastes().size() == 1; }));
  EXPECT_EQ(rig.pastes().front().text, "hello world");
  EXPECT_THAT(rig.rows(), IsEmpty());
  EXPECT_EQ(rig.log.count("ERROR noru_app_lib::actions Failed to save WAV file: "), 1u);
}

TEST(Dictation, FromTheStartToThePasteThroughTheToneEngine) {
  DictationRig rig;
  // The action's start refuses without a usable model, so the model is loaded first.
  ASSERT_TRUE(rig.transcription->load_model(test_support::kToneModel, std::nullopt));
  TranscribeAction action(false, rig.services);
  action.start(rig.handle(), "transcribe", "ctrl+space");
  ASSERT_TRUE(rig.recorder->is_recording());
  rig.deliver(speech_signal::encode_speech("hello world", "", 16000));
  action.stop(rig.handle(), "transcribe", "ctrl+space");

  ASSERT_TRUE(eventually([&] {
    // The action's stop returns without waiting for the task on its own thread, so the test polls
    // for the paste and runs the runtime at each look.
    rig.control().run_runtime();
    return rig.pastes().size() == 1;
  }));
  EXPECT_EQ(rig.pastes().front().text, "hello world");
  ASSERT_THAT(rig.rows(), SizeIs(1));
  EXPECT_EQ(rig.rows().front().transcription_text, "hello world");
  EXPECT_THAT(rig.recordings(), ElementsAre(rig.rows().front().file_name));
  EXPECT_THAT(rig.events("transcription-complete-event"), IsEmpty());  // the paste's to send
  EXPECT_TRUE(rig.pipeline_freed());
}

}  // namespace
}  // namespace noru::dictation_test
