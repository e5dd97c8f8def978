/*
 * Passes the transcription commands on to the background queue, which must be non-null. Importing
 * returns a history entry or an error.
 */
#include "commands/job_commands.h"

#include "managers/transcription_jobs/media_import.h"

namespace noru {

Result<HistoryEntry> transcribe_file(const shell::AppHandle& app, const std::string& path,
                                     BackgroundTranscriptionQueue* jobs) {
  return import_media_file(app, path, *jobs);
}

// Returning void means the call is answered with null, so no outcome of the enqueue reaches the
// caller.
void retry_history_entry_transcription(const shell::AppHandle&, std::int64_t id,
                                       BackgroundTranscriptionQueue* jobs) {
  jobs->enqueue(id, true);
}

void cancel_history_entry_transcription(const shell::AppHandle&, std::int64_t id,
                                        BackgroundTranscriptionQueue* jobs) {
  jobs->cancel_entry(id);
}

}  // namespace noru
