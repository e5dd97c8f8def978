/*
 * Runs single transcription jobs, without the queue, against a scripted engine in a worker
 * process. Each test stores a recording and an entry that already has old texts, runs the job and
 * compares the stored entry, the progress events and the recorded engine calls. Old text that is
 * still there is the sign that a failed or cancelled job stored nothing. Hooks for dictation and
 * post-processing let a test change the cancel flag at an exact point of the run, and jobs that
 * must be interrupted from outside run on a second thread.
 */
#include "managers/transcription_jobs/transcription_job.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/utils.h"
#include "core/format/format.h"
#include "kelvano_scenario.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "speech_signal/speech_signal.h"
#include "transcription_app.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Audio that the engine of these tests turns back into `text`, so results can be compared word by
// word.
std::vector<float> speech(std::string_view text) {
  return speech_signal::encode_speech(text, "", 16000);
}

// Jobs over entries of a temporary history, against a worker process of the scripted engine.
class Job : public ::testing::Test {
 protected:
  Job() {
    // The count rises before the hook runs, so a hook can tell which look it is in, and the answer
    // is read last, so the hook can still change it.
    seams.is_dictating = [this](const shell::AppHandle&) {
      ++dictation_checks;
      if (on_dictation_check) on_dictation_check();
      return dictating.load();
    };
  }

  // An imported entry whose recording holds `samples`, with text from an earlier run.
  std::int64_t entry(const std::vector<float>& samples, bool post_process = false) {
    const std::string name = fmt::format("rec-{}.wav", ++recordings);
    EXPECT_TRUE(save_wav_file(t.history->recordings_dir() / name, samples));
    return entry_named(name, post_process);
  }
  // Inserts the row without creating a file, which lets a test name a recording that is missing or
  // lies outside the folder.
  std::int64_t entry_named(const std::string& name, bool post_process = false) {
    HistoryEntry e;
    e.file_name = name;
    e.transcription_text = "old text";
    e.post_processed_text = "old post";
    e.post_process_prompt = "old prompt";
    e.post_process_requested = post_process;
    e.source_name = "talk.mp3";
    return t.history->insert_entry(std::move(e)).value().id;
  }
  HistoryEntry stored(std::int64_t id) const { return *t.history->get_entry_by_id(id).value(); }

  // Clears the flag first, so a cancel left over from an earlier job does not stop this one.
  Result<TranscriptionJobOutcome> run(std::int64_t id) {
    cancel = false;
    return run_transcription_job(*t.app.handle, id, cancel, seams);
  }
  // Runs the job for `id` on its own thread into `background_result`. However the test ends,
  // that job is cancelled and joined first, so a failed check is reported, not an abort.
  void run_in_background(std::int64_t id) {
    background_result.reset();
    background_finished = false;
    background = std::thread([this, id] {
      background_result = run(id);
      // Set after the result is stored. The result itself is not atomic, so tests read it only
      // after the join.
      background_finished = true;
    });
  }
  const std::optional<Result<TranscriptionJobOutcome>>& join_background() {
    background.join();
    return background_result;
  }
  // Destroying a thread that was not joined would end the process. The flag alone does not end a
  // pass that hangs, so passes in flight are cancelled again and again until the job returns.
  void TearDown() override {
    if (!background.joinable()) return;
    cancel = true;
    eventually([&] {
      if (t.manager) t.manager->engine().cancel_in_flight();
      return background_finished.load();
    });
    background.join();
  }
  // Expects a percent in each job event and throws without one. That holds here because the job
  // reports only its progress; "queued" and "finished" come from the queue.
  std::vector<int> percents(std::size_t from = 0) const {
    std::vector<int> out;
    for (const auto& e : t.app.emitted_since(from)) {
      if (e.event != "transcription-job") continue;
      out.push_back(Json::parse(e.payload)["status"]["percent"].get<int>());
    }
    return out;
  }
  std::size_t emitted() const { return t.app.control.emitted().size(); }
  // The engine's calls of every worker so far, by name.
  std::size_t engine_calls(const std::string& name) const {
    // The workers append to one file, so counts add up over a whole test and outlive a worker that
    // was ended.
    return kelvano_scenario::recorded_calls(t.app.dir / "calls.jsonl", name).size();
  }
  // Adds the same record file to each scenario, so replacing the script in the middle of a test
  // does not restart the counts.
  void script(Json scenario) {
    scenario["record"] = (t.app.dir / "calls.jsonl").string();
    t.script(scenario);
  }

  test_support::LogCapture log;
  test_support::TranscriptionApp t;
  JobSeams seams;
  std::atomic<bool> cancel = false;
  std::atomic<bool> dictating = false;
  std::atomic<int> dictation_checks = 0;
  std::function<void()> on_dictation_check;
  int recordings = 0;
  std::thread background;
  std::optional<Result<TranscriptionJobOutcome>> background_result;
  std::atomic<bool> background_finished = false;
};

TEST_F(Job, ALongRecordingBecomesParagraphsWithProgress) {
  t.start_manager();
  auto [audio, text] = test_support::long_talk(100);
  const std::int64_t id = entry(audio);
  const std::size_t before = emitted();
  auto done = run(id);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, TranscriptionJobOutcome::Completed);

  // Every word once, in order, the chunks as paragraphs.
  const HistoryEntry e = stored(id);
  std::vector<std::string> paragraphs;
  std::string_view rest = e.transcription_text;
  // Cuts at each blank line and leaves the text after the last one in `rest`, which is added as
  // the final paragraph.
  for (std::size_t at; (at = rest.find("\n\n")) != std::string_view::npos;
       rest.remove_prefix(at + 2))
    paragraphs.emplace_back(rest.substr(0, at));
  paragraphs.emplace_back(rest);
  EXPECT_GE(paragraphs.size(), 3u);
  std::string words;
  // Joined with single spaces, the paragraphs must equal the spoken text, so a word lost or
  // doubled where two chunks meet would show.
  for (const std::string& p : paragraphs) words += (words.empty() ? "" : " ") + p;
  EXPECT_EQ(words, text);
  // Not asked for: no post-processing is kept from before.
  EXPECT_EQ(e.post_processed_text, std::nullopt);
  EXPECT_EQ(e.post_process_prompt, std::nullopt);
  EXPECT_EQ(e.source_name, "talk.mp3");

  const std::vector<int> seen = percents(before);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_GE(seen.front(), 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Sorted and without equal neighbours means strictly rising: no percent is reported twice.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(log.count(fmt::format("Transcribed {} chunks in the background", paragraphs.size())),
            1u);
  // The length is samples divided by 16000 per second, with one decimal: 160'000 samples would
  // read "10.0s".
  EXPECT_EQ(log.count(fmt::format("Background transcription of {}s of audio in {} paragraphs took ",
                                  format::fixed(static_cast<double>(audio.size()) / 16000, 1),
                                  paragraphs.size())),
            1u);
}

TEST_F(Job, ARecordingThatCannotBeReadFailsTheJob) {
  t.start_manager();
  const fs::path dir = t.history->recordings_dir();
  test_support::write_file(t.app.dir / "outside.wav",
                           speech_signal::wav_bytes(speech("hi"), 16000));
  std::string cut = speech_signal::wav_bytes(speech("hi"), 16000);
  // The header still states the full length. With its 44 bytes taken off, cut.size() - 44 data
  // bytes are left of the 101 more that it promises, and the expected message names both numbers.
  cut.resize(cut.size() - 101);
  test_support::write_file(dir / "cut.wav", cut);
  ASSERT_TRUE(save_wav_file(dir / "empty.wav", {}));
  const struct {
    std::string name;
    std::optional<std::string> file_name;  // none: no entry
    std::string error;
  } cases[] = {
      {"no entry", std::nullopt, "History entry 999 not found"},
      {"a name outside the folder", "../outside.wav", "Failed to load audio: Invalid file path"},
      {"an absolute name", (t.app.dir / "outside.wav").string(),
       "Failed to load audio: Invalid file path"},
      {"no file", "gone.wav", "Failed to load audio: No such file or directory (os error 2)"},
      {"a cut recording", "cut.wav",
       fmt::format("Failed to load audio: data chunk cut short: {} of {} bytes", cut.size() - 44,
                   cut.size() - 44 + 101)},
      {"no samples", "empty.wav", "Recording has no audio samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = c.file_name ? entry_named(*c.file_name) : 999;
    auto failed = run(id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    if (c.file_name) {
      EXPECT_EQ(stored(id).transcription_text, "old text");
    }
  }
  // Each of these recordings is refused before the engine is asked to run.
  EXPECT_EQ(engine_calls("kelvano_run"), 0u);
}

TEST_F(Job, WithoutAModelOrSpeechNothingIsStored) {
  // Set before the manager starts, so no usable model is selected from the beginning.
  update_settings(*t.app.handle, [](AppSettings& s) { s.selected_model = "nope"; });
  t.start_manager();
  const std::int64_t id = entry(speech("hello"));
  auto unloaded = run(id);
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error().message, "Model is not loaded for transcription.");

  // Changing the setting is enough: the next run uses this model although the test makes no load
  // call.
  update_settings(*t.app.handle,
                  [](AppSettings& s) { s.selected_model = std::string(test_support::kToneModel); });
  // One answer for each of the next two jobs: the first is only white space, including the wide
  // space U+3000, which must count as no speech; the second is an engine error.
  script({{"runs", Json::array({{{"result", {{"text", " \n\u3000 "}}}}, {{"status", 8}}})}});
  auto blank = run(id);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Recording contains no speech");
  auto broken = run(id);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message, HasSubstr("kelvano-binding transcription failed: "));
  EXPECT_EQ(stored(id).transcription_text, "old text");
}

TEST_F(Job, PostProcessingIsStoredBesideTheText) {
  t.start_manager();
  struct Answer {
    std::optional<std::string> text;
    bool failed = false;
  } answer;
  std::vector<std::string> asked;
  // Reads `answer` by reference, so the test changes the reply between runs without setting the
  // hook again.
  seams.post_process = [&](const shell::AppHandle&, std::string text, bool requested) {
    asked.push_back(fmt::format("{} {}", text, requested));
    if (!requested) return post_process_not_requested(*t.app.handle, std::move(text), false);
    std::optional<std::string> prompt;
    if (answer.text) prompt = "the prompt";
    // The first field differs from the transcription on purpose: the stored text must stay the raw
    // "hello".
    return PostProcessOutput{"ignored", answer.text, prompt, answer.failed};
  };
  const std::int64_t id = entry(speech("hello"), true);
  answer = {"Hello!", false};
  EXPECT_EQ(run(id), TranscriptionJobOutcome::Completed);
  EXPECT_EQ(stored(id).transcription_text, "hello");
  EXPECT_EQ(stored(id).post_processed_text, "Hello!");
  EXPECT_EQ(stored(id).post_process_prompt, "the prompt");

  answer = {std::nullopt, true};
  // Failed post-processing is an outcome, not an error: the job still stores its result, and the
  // "Hello!" and prompt of the run before are cleared.
  EXPECT_EQ(run(id), TranscriptionJobOutcome::PostProcessFailed);
  EXPECT_EQ(stored(id).post_processed_text, std::nullopt);
  EXPECT_EQ(stored(id).post_process_prompt, std::nullopt);

  // Cancelled while it ran: nothing stored although it finished.
  const std::int64_t other = entry(speech("world"), true);
  // The cancel arrives in the job's late step, when text and post-processing are both ready, so
  // the flag has to be looked at once more before storing.
  seams.post_process = [&](const shell::AppHandle&, std::string text, bool) {
    cancel = true;
    return PostProcessOutput{text, "World!", "the prompt", false};
  };
  EXPECT_EQ(run_transcription_job(*t.app.handle, other, cancel, seams),
            TranscriptionJobOutcome::Cancelled);
  EXPECT_EQ(stored(other).transcription_text, "old text");
  // Two runs only: the hook that replaced the first one records nothing.
  EXPECT_THAT(asked, ElementsAre("hello true", "hello true"));
}

TEST_F(Job, ADictationGoesFirstAndACancelStopsAfterTheChunk) {
  t.start_manager();
  script(Json::object());
  const std::int64_t id = entry(speech("hello"));
  dictating = true;
  std::optional<Result<TranscriptionJobOutcome>> done;
  std::thread job([&] { done = run(id); });
  FakeClock& clock = t.app.control.clock();
  for (int look = 0; look < 3; ++look) {
    clock.wait_for_waiters(2);  // the idle watcher, and the job's look at the tray
    // EXPECT, not ASSERT: leaving the test here would destroy a running thread and end the
    // process.
    EXPECT_EQ(engine_calls("kelvano_run"), 0u);
    // Cleared before the clock moves, so the look that this advance wakes finds no dictation and
    // the engine gets its first call.
    if (look == 2) dictating = false;
    clock.advance(ENGINE_WAIT_POLL);
  }
  job.join();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, Result<TranscriptionJobOutcome>(TranscriptionJobOutcome::Completed));
  EXPECT_EQ(engine_calls("kelvano_run"), 1u);

  // Cancelled after the last look before a chunk: the chunk runs, its progress is not told.
  const std::int64_t other = entry(speech("world"));
  // The count goes on from the first job, so the third look of this one is checks + 3.
  const int checks = dictation_checks;
  on_dictation_check = [&] {
    // The third look: before the block, before the finish, then before the chunk's pass.
    if (dictation_checks == checks + 3) cancel = true;
  };
  const std::size_t before = emitted();
  auto stopped = run_transcription_job(*t.app.handle, other, cancel, seams);
  EXPECT_EQ(stopped, Result<TranscriptionJobOutcome>(TranscriptionJobOutcome::Cancelled));
  // One call from the first job and one from this one: the chunk was run although its result is
  // dropped.
  EXPECT_EQ(engine_calls("kelvano_run"), 2u);
  EXPECT_TRUE(percents(before).empty());
  EXPECT_EQ(stored(other).transcription_text, "old text");
}

// One try and two more: the first two cancels each log a retry, and the third is returned as the
// job's error.
TEST_F(Job, ACancelledPassIsTriedAgainTwice) {
  t.start_manager();
  // Every worker's first pass hangs until the pass is cancelled, which ends its worker.
  script(
      {{"actions", Json::array({{{"call", "kelvano_run"}, {"nth", 1}, {"sleep_ms", 600'000}}})}});
  const std::int64_t id = entry(speech("hello"));
  run_in_background(id);
  for (std::size_t pass = 1; pass <= 3; ++pass) {
    // Waits until the pass has reached the engine, so that the cancel has something in flight to
    // hit.
    ASSERT_TRUE(eventually([&] { return engine_calls("kelvano_run") == pass; }));
    t.manager->engine().cancel_in_flight();
  }
  const auto& done = join_background();
  ASSERT_TRUE(done && !*done);
  EXPECT_EQ((*done).error().message, "transcription was cancelled");
  EXPECT_EQ(log.count("A background chunk was cancelled; trying it again"), 2u);

  // Cancelled once, then answered: the job goes on.
  run_in_background(id);
  ASSERT_TRUE(eventually([&] { return engine_calls("kelvano_run") == 4; }));
  // Replaced while the fourth pass still hangs. The cancel below makes the job try again in a new
  // worker, which must already find the script without the sleep.
  script({});
  t.manager->engine().cancel_in_flight();
  ASSERT_TRUE(join_background().has_value());
  EXPECT_EQ(*done, Result<TranscriptionJobOutcome>(TranscriptionJobOutcome::Completed));
  EXPECT_EQ(stored(id).transcription_text, "hello");
}

}  // namespace
}  // namespace noru
