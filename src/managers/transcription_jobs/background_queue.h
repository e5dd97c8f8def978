#pragma once
// The background transcriptions of history entries, one at a time on the thread
// "transcription-jobs": entries the user asked to transcribe again go before imported files,
// each entry waits at most once, and every job is reported as "transcription-job" events and
// notices of the source `file`. While anything waits or runs the transcription manager's
// file-transcribing flag is set. Safe from any thread.
//
// The program creates it once, after the history and the transcription manager are managed,
// and manages it under both types:
//
//   BackgroundTranscriptionQueueOptions options;
//   options.seams.is_dictating = [](const shell::AppHandle& app) {
//     auto* tray = app.try_state<TrayState>();
//     return tray != nullptr && lock_tray_state(*tray)->activity != TrayActivity::Idle;
//   };
//   options.seams.post_process = <the actions' post_process_with_timeout, run to completion>;
//   options.request_tray_sync = &request_tray_sync;
//   auto queue = BackgroundTranscriptionQueue::create(app, std::move(options));
//   if (!queue) log::fatal(target, queue.error().message);  // "Failed to start the ..."
//   app.manage(*queue);
//   app.manage<TranscriptionJobQueue>(*queue);
//
// Left empty, `is_dictating` never holds a job back, `post_process` answers "not requested"
// and no tray sync is requested.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/error/error.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "managers/transcription_jobs/job_queue.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "shell/app_handle.h"

namespace noru {

// The body of one job: run_transcription_job unless a test gives its own.
using TranscriptionJobBody = std::function<Result<TranscriptionJobOutcome>(
    const shell::AppHandle& app, std::int64_t entry_id, const std::atomic<bool>& cancel)>;

struct BackgroundTranscriptionQueueOptions {
  // What the jobs, and the unload check when the queue runs dry, use of the floors above.
  JobSeams seams;
  // After every change of what waits or runs (the tray's request_tray_sync). Empty: none.
  std::function<void(const shell::AppHandle& app)> request_tray_sync;
  // Empty: run_transcription_job with `seams`.
  TranscriptionJobBody run_job;
  // Where the worker starts; the real factory when null.
  ThreadFactory* threads = nullptr;
  // False starts no worker: the test runs each job with run_next_job.
  bool start_worker = true;
};

class BackgroundTranscriptionQueue final
    : public TranscriptionJobQueue,
      public std::enable_shared_from_this<BackgroundTranscriptionQueue> {
 public:
  // Empty lists, no job, and the worker running on a detached thread (it ends once the queue
  // is gone, after the job it runs). A thread that cannot start is the error "Failed to start
  // the transcription job thread".
  static Result<std::shared_ptr<BackgroundTranscriptionQueue>> create(
      const shell::AppHandle& app, BackgroundTranscriptionQueueOptions options = {});
  BackgroundTranscriptionQueue(const BackgroundTranscriptionQueue&) = delete;
  BackgroundTranscriptionQueue& operator=(const BackgroundTranscriptionQueue&) = delete;

  // Queues the entry (`retry`: ahead of every imported file) unless it waits or runs already;
  // then "queued" and a tray sync.
  void enqueue(std::int64_t entry_id, bool retry);
  // Drops the entry's waiting job ("finished" at once) and tells its running job to stop (the
  // worker reports it when the job has stopped).
  void cancel_entry(std::int64_t entry_id) override;

  // One step of the worker: runs the first waiting job, if any, and reports it. True when it
  // ran one. Tests without a worker call it themselves.
  bool run_next_job();
  // Tests: the worker ends once it has nothing to run; later enqueues wake nobody.
  void stop();

 private:
  struct CurrentJob {
    std::int64_t entry_id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct State {
    std::deque<std::int64_t> retry_queue;
    std::deque<std::int64_t> file_queue;
    std::optional<CurrentJob> current_job;
    Sender<Unit> job_available;  // one signal per accepted enqueue

    bool holds(std::int64_t entry_id) const;
    bool is_busy() const;
  };

  BackgroundTranscriptionQueue(const shell::AppHandle& app,
                               BackgroundTranscriptionQueueOptions options);
  static void worker_loop(std::weak_ptr<BackgroundTranscriptionQueue> queue,
                          Receiver<Unit>& job_available);
  // The flag of the managed transcription manager, under the queue's lock.
  void set_file_jobs_active(bool active) const;
  void after_queue_ran_dry() const;
  void report(std::int64_t entry_id, const Result<TranscriptionJobOutcome>& result,
              bool cancelled) const;
  void request_tray_sync() const;

  shell::AppHandle app_;
  BackgroundTranscriptionQueueOptions options_;
  Guarded<State> state_;
};

}  // namespace noru
