/*
 * Runs the queued transcriptions of history entries one after another and announces how each ends.
 * An accepted entry goes into one of two lists and a signal wakes the worker, which moves the
 * entry into the current job, runs it and reports it. The lists, the current job and the sender
 * share one lock; the transcription manager's flag is updated under it too, so that it agrees with
 * the lists. Jobs run and events go out with the lock released. Cancelling removes a waiting entry
 * at once but only raises a flag for a running one.
 */
#include "managers/transcription_jobs/background_queue.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"

namespace noru {
namespace {

// A holder that unwound left the lists as they were: they are used as they are.
constexpr OnPoison kQueuePoisoned = OnPoison::recover();

bool remove_all(std::deque<std::int64_t>& ids, std::int64_t entry_id) {
  const auto kept = std::remove(ids.begin(), ids.end(), entry_id);
  const bool removed = kept != ids.end();
  ids.erase(kept, ids.end());
  return removed;
}

}  // namespace

bool BackgroundTranscriptionQueue::State::holds(std::int64_t entry_id) const {
  return (current_job && current_job->entry_id == entry_id) ||
         std::find(retry_queue.begin(), retry_queue.end(), entry_id) != retry_queue.end() ||
         std::find(file_queue.begin(), file_queue.end(), entry_id) != file_queue.end();
}

bool BackgroundTranscriptionQueue::State::is_busy() const {
  return current_job || !retry_queue.empty() || !file_queue.empty();
}

Result<std::shared_ptr<BackgroundTranscriptionQueue>> BackgroundTranscriptionQueue::create(
    const shell::AppHandle& app, BackgroundTranscriptionQueueOptions options) {
  ThreadFactory& threads = options.threads != nullptr ? *options.threads : default_thread_factory();
  const bool start_worker = options.start_worker;
  std::shared_ptr<BackgroundTranscriptionQueue> queue(
      new BackgroundTranscriptionQueue(app, std::move(options)));
  auto channel = make_channel<Unit>();
  queue->state_.with([&](State& s) { s.job_available = std::move(channel.first); }, kQueuePoisoned);
  // The sender is stored even without a worker. The receiver then ends with this call, and enqueue
  // ignores what its send returns.
  if (!start_worker) return queue;

  // The worker holds the queue only while it runs a job, so the queue, and the application it
  // reaches, can go while the worker sleeps; the channel's end then wakes it to return.
  auto woken = std::make_shared<Receiver<Unit>>(std::move(channel.second));
  auto worker = start_thread(threads, "transcription-jobs",
                             [weak = std::weak_ptr<BackgroundTranscriptionQueue>(queue),
                              woken](std::stop_token) { worker_loop(weak, *woken); });
  if (!worker)
    return fail(
        ErrorKind::Unavailable,
        fmt::format("Failed to start the transcription job thread: {}", worker.error().message));
  // NOTE: never joined: the worker runs as long as the queue lives, and a job still running
  // when the program ends is abandoned with it.
  worker->detach();
  return queue;
}

BackgroundTranscriptionQueue::BackgroundTranscriptionQueue(
    const shell::AppHandle& app, BackgroundTranscriptionQueueOptions options)
    : app_(app), options_(std::move(options)) {
  // The default body carries its own copy of the seams, so it needs no pointer back to the queue.
  if (!options_.run_job) {
    options_.run_job = [seams = options_.seams](const shell::AppHandle& handle,
                                                std::int64_t entry_id,
                                                const std::atomic<bool>& cancel) {
      return run_transcription_job(handle, entry_id, cancel, seams);
    };
  }
}

void BackgroundTranscriptionQueue::worker_loop(std::weak_ptr<BackgroundTranscriptionQueue> weak,
                                               Receiver<Unit>& job_available) {
  for (;;) {
    // The lists are tried before the first wait and again after each job, so signals can outnumber
    // the waits. If two entries arrive during a job, both run without a receive; their two signals
    // then each cause one empty pass before the worker sleeps.
    if (auto queue = weak.lock(); !queue || !queue->run_next_job()) {
      if (!queue) return;
      queue.reset();  // not held while it sleeps
      if (job_available.recv().status == RecvStatus::Disconnected) return;
    }
  }
}

// Called with the state lock held. Outside it, a late false from a finished job could overwrite
// the true of an entry just queued.
void BackgroundTranscriptionQueue::set_file_jobs_active(bool active) const {
  if (auto* manager = app_.try_state<TranscriptionManager>())
    manager->set_file_transcribing(active);
}

void BackgroundTranscriptionQueue::request_tray_sync() const {
  if (options_.request_tray_sync) options_.request_tray_sync(app_);
}

void BackgroundTranscriptionQueue::enqueue(std::int64_t entry_id, bool retry) {
  const bool is_accepted = state_.with(
      [&](State& s) {
        // A refused entry causes no event and no signal. A retry of an entry already waiting as a
        // file is refused too, so it keeps its place.
        if (s.holds(entry_id)) return false;
        (retry ? s.retry_queue : s.file_queue).push_back(entry_id);
        set_file_jobs_active(true);
        return true;
      },
      kQueuePoisoned);
  if (!is_accepted) return;
  emit_transcription_job(app_, entry_id, {TranscriptionJobStatus::Queued{}});
  request_tray_sync();
  // The signal follows the push, so a worker that found the lists empty just before still gets
  // woken for this entry.
  state_.with([](State& s) { (void)s.job_available.send(Unit{}); }, kQueuePoisoned);
}

void BackgroundTranscriptionQueue::cancel_entry(std::int64_t entry_id) {
  struct Cancelled {
    bool removed = false;
    bool idle = false;
  };
  const Cancelled cancelled = state_.with(
      [&](State& s) {
        // Both lists, whatever the first one held.
        const bool from_retries = remove_all(s.retry_queue, entry_id);
        const bool from_files = remove_all(s.file_queue, entry_id);
        // A running job stays current until its body returns, so the queue still counts as busy
        // here and run_next_job does the reporting.
        if (s.current_job && s.current_job->entry_id == entry_id)
          s.current_job->cancel->store(true);
        set_file_jobs_active(s.is_busy());
        return Cancelled{from_retries || from_files, !s.is_busy()};
      },
      kQueuePoisoned);
  if (!cancelled.removed) return;
  // With 5 alone in the lists and nothing running, cancelling 5 leaves the queue idle and the
  // unload check falls to this call. If 3 is running, the check is left to the end of that job.
  if (cancelled.idle) after_queue_ran_dry();
  request_tray_sync();
  emit_transcription_job(app_, entry_id, {TranscriptionJobStatus::Finished{}});
}

bool BackgroundTranscriptionQueue::run_next_job() {
  const std::optional<CurrentJob> job = state_.with(
      [](State& s) -> std::optional<CurrentJob> {
        // Retries go first: with 9 in the retries and 3, 4 in the files, the order is 9, 3, 4.
        std::deque<std::int64_t>& from = s.retry_queue.empty() ? s.file_queue : s.retry_queue;
        if (from.empty()) return std::nullopt;
        // The entry moves from list to current job under one lock, so holds and is_busy never miss
        // it in between. The returned copy shares the cancel flag, which is how cancel_entry
        // reaches the running body and why the flag can still be read after the reset below.
        s.current_job = CurrentJob{from.front(), std::make_shared<std::atomic<bool>>(false)};
        from.pop_front();
        return s.current_job;
      },
      kQueuePoisoned);
  if (!job) return false;

  emit_transcription_job(app_, job->entry_id, {TranscriptionJobStatus::Running{0}});
  const Result<TranscriptionJobOutcome> result =
      options_.run_job(app_, job->entry_id, *job->cancel);

  const bool is_idle = state_.with(
      [&](State& s) {
        s.current_job.reset();
        set_file_jobs_active(s.is_busy());
        return !s.is_busy();
      },
      kQueuePoisoned);
  // This must follow the clearing of the file-transcribing flag, because maybe_unload_immediately
  // leaves the model loaded while that flag is set.
  if (is_idle) {
    after_queue_ran_dry();
    request_tray_sync();
  }
  report(job->entry_id, result, job->cancel->load());
  return true;
}

void BackgroundTranscriptionQueue::stop() {
  // Dropping the sender disconnects the channel, which ends the worker's wait.
  state_.with([](State& s) { s.job_available.reset(); }, kQueuePoisoned);
}

void BackgroundTranscriptionQueue::after_queue_ran_dry() const {
  // A dictation that records or transcribes keeps the model it is about to use.
  if (options_.seams.is_dictating && options_.seams.is_dictating(app_)) return;
  if (auto* manager = app_.try_state<TranscriptionManager>())
    manager->maybe_unload_immediately("background transcription");
}

void BackgroundTranscriptionQueue::report(std::int64_t entry_id,
                                          const Result<TranscriptionJobOutcome>& result,
                                          bool cancelled) const {
  NoticeStore* notices = app_.try_state<NoticeStore>();
  if (!result) {
    // An error after a cancel request counts as the cancellation itself: no warning, no notice,
    // just finished.
    if (cancelled) {
      emit_transcription_job(app_, entry_id, {TranscriptionJobStatus::Finished{}});
      return;
    }
    const std::string& text = result.error().message;
    NORU_WARN(kTranscriptionJobsTarget, "Transcription of history entry {} failed: {}", entry_id,
              text);
    if (notices)
      notices->raise(app_, Notice{NoticeCode::FileTranscriptionFailed, NoticeLevel::error,
                                  NoticeSource::file, text});
    emit_transcription_job(app_, entry_id, {TranscriptionJobStatus::Failed{text}});
    return;
  }
  // A cancelled job leaves earlier file notices standing. Otherwise they are dismissed first, so
  // that the post-processing warning raised next is not cleared with them.
  if (*result != TranscriptionJobOutcome::Cancelled && notices) {
    notices->dismiss(app_, NoticeSource::file, std::nullopt);
    if (*result == TranscriptionJobOutcome::PostProcessFailed)
      notices->raise(app_, Notice{NoticeCode::FilePostProcessFailed, NoticeLevel::warning,
                                  NoticeSource::file, std::nullopt});
  }
  emit_transcription_job(app_, entry_id, {TranscriptionJobStatus::Finished{}});
}

}  // namespace noru
