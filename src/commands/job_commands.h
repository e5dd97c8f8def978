#pragma once
// The commands of the history page that drive background transcription: importing a media
// file, and transcribing an entry again or no longer. Progress and outcomes arrive as
// "transcription-job" events.

#include <cstdint>
#include <string>

#include "commands/dispatcher.h"
#include "managers/history/history_manager.h"
#include "managers/transcription_jobs/background_queue.h"

namespace noru {

// On the blocking pool: the stored entry, already queued, or the import's error text.
Result<HistoryEntry> transcribe_file(const shell::AppHandle& app, const std::string& path,
                                     BackgroundTranscriptionQueue* jobs);
// Neither checks the entry: a job for one that is gone fails by itself.
void retry_history_entry_transcription(const shell::AppHandle& app, std::int64_t id,
                                       BackgroundTranscriptionQueue* jobs);
void cancel_history_entry_transcription(const shell::AppHandle& app, std::int64_t id,
                                        BackgroundTranscriptionQueue* jobs);

}  // namespace noru
