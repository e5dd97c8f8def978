/*
 * Drives the background transcription queue and checks it by its emitted events, tray syncs,
 * notices and the manager's file-transcribing flag. Tests that build the queue with make() have no
 * worker thread: run_next_job() runs one job to its end on the test's own thread, so the checks
 * after it see a settled state. The scripted job records its id, calls an optional hook that may
 * call back into the queue, and then answers from a table. The last test starts the real worker
 * and has to wait for its effects.
 */
#include "managers/transcription_jobs/background_queue.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/thread/test_thread_factory.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "transcription_app.h"

namespace noru {
namespace {

using test_support::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = Result<TranscriptionJobOutcome>;

// A queue without its thread whose jobs answer what the test scripted, over an application
// with a transcription manager (no model loaded unless a test loads one).
class Queue : public ::testing::Test {
 protected:
  // The flag and model checks go through t.manager, so it has to exist before a test body runs.
  Queue() { t.start_manager(); }

  // Overwrites the worker switch, the tray and dictation hooks and run_job in whatever options it
  // gets. A test that needs its own job or a real worker has to call create() itself.
  std::shared_ptr<BackgroundTranscriptionQueue> make(
      BackgroundTranscriptionQueueOptions options = {}) {
    options.start_worker = false;
    options.request_tray_sync = [this](const shell::AppHandle&) { ++tray_syncs; };
    options.seams.is_dictating = [this](const shell::AppHandle&) { return dictating.load(); };
    options.run_job = [this](const shell::AppHandle&, std::int64_t id,
                             const std::atomic<bool>& cancel) -> Outcome {
      ran.push_back(id);
      if (during_job) during_job(id, cancel);
      // Looked up after the hook has run, so a hook could still change the answer. An id without a
      // scripted outcome completes.
      const auto found = outcomes.find(id);
      return found == outcomes.end() ? Outcome(TranscriptionJobOutcome::Completed) : found->second;
    };
    return BackgroundTranscriptionQueue::create(*t.app.handle, std::move(options)).value();
  }

  // "id state[ detail]" of every "transcription-job" since the `from`th emission.
  std::vector<std::string> jobs(std::size_t from = 0) const {
    // A running job reads "1 running 0" and a failed one "1 failed <error>"; states without a
    // percent or an error end after the state name.
    std::vector<std::string> out;
    for (const auto& e : t.app.emitted_since(from)) {
      if (e.event != "transcription-job") continue;
      const auto p = nlohmann::json::parse(e.payload);
      std::string line = fmt::format("{} {}", p["entry_id"].get<std::int64_t>(),
                                     p["status"]["state"].get<std::string>());
      if (p["status"].contains("percent"))
        line += fmt::format(" {}", p["status"]["percent"].get<int>());
      if (p["status"].contains("error")) line += " " + p["status"]["error"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  std::size_t emitted() const { return t.app.control.emitted().size(); }
  bool file_jobs_active() const { return t.manager->is_file_transcribing(); }
  std::vector<Notice> notices() const { return t.app.handle->state<NoticeStore>().active(); }

  test_support::LogCapture log;
  test_support::TranscriptionApp t;
  std::map<std::int64_t, Outcome> outcomes;
  // Called inside run_next_job(), after the "running" event and before the final one, which is how
  // tests act on a job in progress.
  std::function<void(std::int64_t, const std::atomic<bool>&)> during_job;
  std::vector<std::int64_t> ran;
  std::atomic<bool> dictating = false;
  int tray_syncs = 0;
};

// With 1, 2 and 3 waiting, the second enqueue of 2 is dropped and does not even move it forward.
// While 1 runs, 1 is refused and 4 enters as a retry ahead of the waiting files, which gives 1, 4,
// 2, 3.
TEST_F(Queue, RetriesGoFirstAndAnEntryWaitsOnce) {
  auto queue = make();
  for (std::int64_t id : {1, 2, 3}) queue->enqueue(id, false);
  EXPECT_TRUE(file_jobs_active());
  std::size_t before = emitted();
  queue->enqueue(2, true);  // waiting already, as a file
  EXPECT_THAT(jobs(before), IsEmpty());

  during_job = [&](std::int64_t id, const std::atomic<bool>&) {
    if (id != 1) return;
    queue->enqueue(1, true);  // running
    queue->enqueue(4, true);
  };
  EXPECT_TRUE(queue->run_next_job());
  while (queue->run_next_job()) {
  }
  EXPECT_THAT(ran, ElementsAre(1, 4, 2, 3));
  EXPECT_THAT(jobs(before),
              ElementsAre("1 running 0", "4 queued", "1 finished", "4 running 0", "4 finished",
                          "2 running 0", "2 finished", "3 running 0", "3 finished"));
  EXPECT_FALSE(file_jobs_active());
  EXPECT_EQ(tray_syncs, 5);  // four accepted enqueues, and the queue running dry once
}

// A waiting entry goes from "queued" straight to "finished", with no "running" between, because no
// job has to be stopped first.
TEST_F(Queue, CancellingAWaitingEntryFinishesItAtOnce) {
  auto queue = make();
  const std::size_t start = emitted();
  queue->cancel_entry(7);  // never queued: nothing at all
  EXPECT_EQ(emitted(), start);
  EXPECT_EQ(tray_syncs, 0);

  queue->enqueue(1, false);
  queue->enqueue(2, true);
  const int syncs = tray_syncs;
  queue->cancel_entry(1);
  EXPECT_TRUE(file_jobs_active());  // 2 still waits
  queue->cancel_entry(2);
  EXPECT_FALSE(file_jobs_active());
  // One sync for each of the two cancels: the first leaves 2 waiting, the second empties the
  // queue.
  EXPECT_EQ(tray_syncs, syncs + 2);
  EXPECT_THAT(jobs(start), ElementsAre("1 queued", "2 queued", "1 finished", "2 finished"));
  EXPECT_FALSE(queue->run_next_job());
}

// Cancelling a running entry only sets its flag. The "finished" event comes once the job has
// returned, and the error it returns then raises no notice, since the flag was set.
TEST_F(Queue, ARunningJobIsToldToStopAndReportedWhenItHas) {
  auto queue = make();
  queue->enqueue(1, false);
  outcomes[1] = fail(ErrorKind::Unavailable, "stopped half way");
  std::size_t during = 0;
  during_job = [&](std::int64_t, const std::atomic<bool>& cancel) {
    during = emitted();
    queue->cancel_entry(1);
    EXPECT_TRUE(cancel.load());
    EXPECT_EQ(emitted(), during);  // nothing yet: the job still runs
  };
  ASSERT_TRUE(queue->run_next_job());
  // Stopped by its flag, an error is no failure.
  EXPECT_THAT(jobs(during), ElementsAre("1 finished"));
  EXPECT_THAT(notices(), IsEmpty());
  EXPECT_FALSE(file_jobs_active());
}

// The cases share one notice store and build on each other, so their order matters: the cancelled
// job must leave the notice of the failure before it, the post-processing notice replaces that
// one, and a completed job clears it.
TEST_F(Queue, EachOutcomeHasItsReportAndNotice) {
  auto queue = make();
  const auto failed = [](std::string_view detail) {
    return Notice{NoticeCode::FileTranscriptionFailed, NoticeLevel::error, NoticeSource::file,
                  std::string(detail)};
  };
  const Notice post_failed{NoticeCode::FilePostProcessFailed, NoticeLevel::warning,
                           NoticeSource::file, std::nullopt};
  // Raised first to show that file jobs replace and clear only their own notice: it stays in the
  // list through all the cases.
  t.app.handle->state<NoticeStore>().raise(
      *t.app.handle, Notice{NoticeCode::PasteFailed, NoticeLevel::error, NoticeSource::dictation});
  const Notice dictation = notices().front();
  const struct {
    std::string name;
    Outcome outcome;
    std::string event;
    std::vector<Notice> after;  // the file notice, then the dictation's
  } cases[] = {
      {"a failure",
       fail(ErrorKind::NotFound, "History entry 1 not found"),
       "1 failed History entry 1 not found",
       {failed("History entry 1 not found"), dictation}},
      {"a second failure replaces the first",
       fail(ErrorKind::Io, "Failed to load audio: x"),
       "1 failed Failed to load audio: x",
       {failed("Failed to load audio: x"), dictation}},
      {"cancelled: nothing changes",
       TranscriptionJobOutcome::Cancelled,
       "1 finished",
       {failed("Failed to load audio: x"), dictation}},
      {"a post-processing failure",
       TranscriptionJobOutcome::PostProcessFailed,
       "1 finished",
       {post_failed, dictation}},
      {"done: the file's notice goes",
       TranscriptionJobOutcome::Completed,
       "1 finished",
       {dictation}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes[1] = c.outcome;
    queue->enqueue(1, false);
    // Taken after the enqueue, which keeps the "queued" event out of the expected list.
    const std::size_t before = emitted();
    ASSERT_TRUE(queue->run_next_job());
    EXPECT_THAT(jobs(before), ElementsAre("1 running 0", c.event));
    EXPECT_EQ(notices(), c.after);
  }
  EXPECT_EQ(log.count("WARN noru_app_lib::managers::transcription_jobs Transcription of history "
                      "entry 1 failed: History entry 1 not found"),
            1u);
  // The two failures only: the cancelled, post-processing and completed cases log nothing under
  // this text.
  EXPECT_EQ(log.count("Transcription of history entry 1 failed: "), 2u);
}

TEST_F(Queue, RunningDryUnloadsTheModelUnlessADictationNeedsIt) {
  update_settings(*t.app.handle,
                  [](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(t.manager->load_model(test_support::kToneModel, std::nullopt));
  auto queue = make();
  // The model stays while anything waits, and while a dictation runs.
  queue->enqueue(1, false);
  queue->enqueue(2, false);
  // The queue runs dry after the second job, but the dictation may still need the model, so it
  // stays loaded.
  dictating = true;
  ASSERT_TRUE(queue->run_next_job());
  ASSERT_TRUE(queue->run_next_job());
  EXPECT_TRUE(t.manager->loaded_model_info());
  const int syncs = tray_syncs;

  dictating = false;
  queue->enqueue(3, false);
  // Dropping the last waiting job also makes the queue run dry, so the model is unloaded here
  // although no job ran.
  queue->cancel_entry(3);
  EXPECT_EQ(t.manager->loaded_model_info(), std::nullopt);
  EXPECT_EQ(log.count("Immediately unloading model after background transcription"), 1u);
  // One sync for the enqueue and one for the cancel that emptied the queue.
  EXPECT_EQ(tray_syncs, syncs + 2);
}

// Uses create() directly, since make() would switch the worker off. The counting factory shows
// when the thread has started and when it has ended.
TEST_F(Queue, TheWorkerRunsJobsOnItsThreadAndLetsGoOfTheQueue) {
  test_support::CountingThreads threads;
  BackgroundTranscriptionQueueOptions options;
  options.threads = &threads;
  std::atomic<int> done = 0;
  options.run_job = [&](const shell::AppHandle&, std::int64_t, const std::atomic<bool>&) {
    EXPECT_EQ(current_thread_name(), "transcription-jobs");
    ++done;
    return Outcome(TranscriptionJobOutcome::Completed);
  };
  auto queue = BackgroundTranscriptionQueue::create(*t.app.handle, std::move(options)).value();
  EXPECT_EQ(threads.running(), 1);
  for (std::int64_t id : {1, 2, 3}) queue->enqueue(id, false);
  // The count rises inside the job, before the queue has marked it as ended, so done == 3 alone
  // would not mean that the queue is idle.
  ASSERT_TRUE(eventually([&] { return done == 3 && !file_jobs_active(); }));

  std::weak_ptr<BackgroundTranscriptionQueue> weak = queue;
  queue.reset();  // the worker holds it only while it looks for a job
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  // The worker's job refers to locals of this test, so the thread has to be gone before they are
  // destroyed.
  ASSERT_TRUE(eventually([&] { return threads.running() == 0; }));

  // A worker that cannot start leaves no queue.
  testing::TestThreadFactory failing;
  // The factory refuses the next thread, so create() has to return the error instead of a queue
  // that would accept jobs and run none.
  failing.fail_next();
  BackgroundTranscriptionQueueOptions refused;
  refused.threads = &failing;
  auto none = BackgroundTranscriptionQueue::create(*t.app.handle, std::move(refused));
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message,
              ::testing::StartsWith("Failed to start the transcription job thread: "));
  EXPECT_THAT(failing.requests(), ElementsAre(testing::ThreadRequest{"transcription-jobs", {}}));
}

}  // namespace
}  // namespace noru
