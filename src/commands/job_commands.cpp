#include "commands/job_commands.h"

#include "managers/transcription_jobs/media_import.h"

namespace noru {

Result<HistoryEntry> transcribe_file(const shell::AppHandle& app, const std::string& path,
                                     BackgroundTranscriptionQueue* jobs) {
  return import_media_file(app, path, *jobs);
}

void retry_history_entry_transcription(const shell::AppHandle&, std::int64_t id,
                                       BackgroundTranscriptionQueue* jobs) {
  jobs->enqueue(id, true);
}

void cancel_history_entry_transcription(const shell::AppHandle&, std::int64_t id,
                                        BackgroundTranscriptionQueue* jobs) {
  jobs->cancel_entry(id);
}

void register_job_commands(CommandDispatcher& d) {
  const StateRef<BackgroundTranscriptionQueue> jobs{"jobs"};
  const Arg<std::int64_t> id{"id"};
  d.register_command(
      "transcribe_file",
      only_from_window("main", blocking_command("Failed to read the file: {}", &transcribe_file,
                                                Arg<std::string>{"path"}, jobs)));
  d.register_command("retry_history_entry_transcription",
                     sync_command(&retry_history_entry_transcription, id, jobs));
  d.register_command("cancel_history_entry_transcription",
                     sync_command(&cancel_history_entry_transcription, id, jobs));
}

}  // namespace noru
