#pragma once
// One background transcription: the stored recording of a history entry, cut at pauses and
// transcribed chunk by chunk behind any dictation, becomes the entry's new text. And the
// "transcription-job" event that reports it. Runs on the job queue's thread; holds nothing
// between jobs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kTranscriptionJobTarget = "noru_app_lib::managers::transcription::job";
inline constexpr const char* kTranscriptionJobsTarget =
    "noru_app_lib::managers::transcription_jobs";
inline constexpr const char* kTranscriptionJobEvent = "transcription-job";

// The largest block pushed into the chunker at once (60 s).
inline constexpr std::size_t JOB_BLOCK_SAMPLES = 960'000;
// Between two looks at whether a dictation still runs.
inline constexpr std::chrono::milliseconds ENGINE_WAIT_POLL{200};
// Further attempts for a chunk whose pass came back cancelled.
inline constexpr int CANCELLED_CHUNK_RETRIES = 2;

// How a job ended when it did not fail.
enum class TranscriptionJobOutcome {
  Completed = 0,          // the entry holds the new text (and any post-processing it asked for)
  PostProcessFailed = 1,  // the entry holds the new text; the post-processing it asked for failed
  Cancelled = 2,          // the cancel flag stopped the job; the entry is as it was
};

// What the post-processing step made of a text, for a dictation (the actions' step) and a job.
struct PostProcessOutput {
  std::string text;  // what goes on: the accepted answer, else the text as it was
  std::optional<std::string> post_processed_text;  // the accepted answer
  std::optional<std::string> post_process_prompt;  // the selected prompt's text, with the answer
  bool post_process_failed = false;                // wanted, but the text goes on unprocessed
};
// The post-processing of the dictation actions, run to completion: `requested` false answers
// at once with the text and nothing else.
using PostProcess =
    std::function<PostProcessOutput(const shell::AppHandle& app, std::string text, bool requested)>;
// The answer when nothing is post-processed: the text unchanged, no failure.
PostProcessOutput post_process_not_requested(const shell::AppHandle& app, std::string text,
                                             bool requested);

// What a job uses of the floors above it; empty members answer as their comments say.
struct JobSeams {
  // Whether a dictation is recording or transcribing (the tray's activity is not Idle; no tray
  // is no dictation). Empty: never.
  std::function<bool(const shell::AppHandle& app)> is_dictating;
  // Empty: post_process_not_requested.
  PostProcess post_process;
};

// ---- The event ----

// The status of one entry's job as the web UI sees it; JSON internally tagged by "state".
struct TranscriptionJobStatus {
  // Waiting behind another job.
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  // `percent` of the audio is transcribed.
  struct Running {
    std::uint8_t percent = 0;
    friend bool operator==(const Running&, const Running&) = default;
  };
  // The entry has its new text, or the job was cancelled.
  struct Finished {
    friend bool operator==(const Finished&, const Finished&) = default;
  };
  struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Queued, Running, Finished, Failed> value;
  friend bool operator==(const TranscriptionJobStatus&, const TranscriptionJobStatus&) = default;
};

// A background transcription of one History entry.
struct TranscriptionJob {
  std::int64_t entry_id = 0;
  TranscriptionJobStatus status;
  friend bool operator==(const TranscriptionJob&, const TranscriptionJob&) = default;
};

constexpr auto describe(const TranscriptionJobStatus::Running*) {
  using R = TranscriptionJobStatus::Running;
  return format::record("Running", format::field("percent", &R::percent));
}
constexpr auto describe(const TranscriptionJobStatus::Failed*) {
  using F = TranscriptionJobStatus::Failed;
  return format::record("Failed", format::field("error", &F::error));
}
constexpr auto describe(const TranscriptionJobStatus*) {
  using format::Shape;
  return format::tagged("TranscriptionJobStatus", &TranscriptionJobStatus::value,
                        std::array<std::string_view, 4>{"queued", "running", "finished", "failed"},
                        std::array{Shape::Unit, Shape::Struct, Shape::Unit, Shape::Struct})
      .internally_tagged("state")
      .documented("", {" Waiting behind another job.", " `percent` of the audio is transcribed.",
                       " The entry has its new text, or the job was cancelled.", ""});
}
constexpr auto describe(const TranscriptionJob*) {
  return format::record("TranscriptionJob", format::field("entry_id", &TranscriptionJob::entry_id),
                        format::field("status", &TranscriptionJob::status))
      .documented(" A background transcription of one History entry.");
}

// Sends "transcription-job" to every window; a failure is logged ("Failed to emit transcription
// job event: {}") and goes no further.
void emit_transcription_job(const shell::AppHandle& app, std::int64_t entry_id,
                            TranscriptionJobStatus status);

// ---- The job ----

// "History entry {} not found".
Error history_entry_not_found(std::int64_t entry_id);

// Transcribes the recording of `entry_id` and stores the text in the entry. Needs the managed
// HistoryManager and TranscriptionManager; blocks the calling thread until the entry is
// updated, the job stops at a check of `cancel`, or it fails (the entry then unchanged).
Result<TranscriptionJobOutcome> run_transcription_job(const shell::AppHandle& app,
                                                      std::int64_t entry_id,
                                                      const std::atomic<bool>& cancel,
                                                      const JobSeams& seams);

// True when the job may go on now: no dictation runs, or none any more (looked at every
// ENGINE_WAIT_POLL on the application's clock); false once `cancel` is set. No upper limit.
bool wait_while_dictating(const shell::AppHandle& app, const std::atomic<bool>& cancel,
                          const JobSeams& seams);

}  // namespace noru
