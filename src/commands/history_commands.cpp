/*
 * Adapts the history commands to the history manager, turning its results into the answers the
 * dispatcher sends. Deleting also reaches the job queue, and the two settings commands write the
 * settings store before asking the manager to clean up. The manager pointer is used without a null
 * check, so callers must pass a managed one, as a StateRef parameter does by failing the call when
 * the state is missing.
 */
#include "commands/history_commands.h"

#include "managers/transcription_jobs/job_queue.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace noru {

Result<PaginatedHistory> get_history_entries(const shell::AppHandle&,
                                             std::optional<std::int64_t> cursor,
                                             std::optional<std::uint64_t> limit,
                                             HistoryManager* history) {
  return history->get_history_entries(cursor, limit);
}

Status toggle_history_entry_saved(const shell::AppHandle&, std::int64_t id,
                                  HistoryManager* history) {
  // NORU_TRY passes on a failure; on success the toggle's value is dropped and the web UI gets
  // null.
  NORU_TRY(history->toggle_saved_status(id));
  return {};
}

Status delete_history_entry(const shell::AppHandle& app, std::int64_t id, HistoryManager* history) {
  // Taken with try_state: until a queue is managed there is no job to cancel.
  if (auto* jobs = app.try_state<TranscriptionJobQueue>()) jobs->cancel_entry(id);
  return history->delete_entry(id);
}

Result<std::string> get_audio_file_path(const shell::AppHandle&, const std::string& file_name,
                                        HistoryManager* history) {
  return history->audio_file_path(file_name);
}

Status update_recording_retention_period(const shell::AppHandle& app, const std::string& period,
                                         HistoryManager* history) {
  // Parsed before anything is stored, so an unknown period is answered with an error and leaves
  // the settings and the history untouched.
  const auto parsed = from_text<RecordingRetentionPeriod>(period);
  if (!parsed) return fail(ErrorKind::InvalidInput, "Invalid retention period: {}", period);
  update_settings(app, [&](AppSettings& s) { s.recording_retention_period = *parsed; });
  return history->cleanup_old_entries();
}

Status update_history_limit(const shell::AppHandle& app, std::uint64_t limit,
                            HistoryManager* history) {
  update_settings(app, [&](AppSettings& s) { s.history_limit = limit; });
  return history->cleanup_old_entries();
}

}  // namespace noru
