#pragma once
// The history commands of the web UI's history page and its settings. Each runs on the
// runtime's workers and does its blocking database work there.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "managers/history/history_manager.h"

namespace noru {

Result<PaginatedHistory> get_history_entries(const shell::AppHandle& app,
                                             std::optional<std::int64_t> cursor,
                                             std::optional<std::uint64_t> limit,
                                             HistoryManager* history);
Status toggle_history_entry_saved(const shell::AppHandle& app, std::int64_t id,
                                  HistoryManager* history);
// Cancels the entry's background job first, when a job queue is managed.
Status delete_history_entry(const shell::AppHandle& app, std::int64_t id, HistoryManager* history);
Result<std::string> get_audio_file_path(const shell::AppHandle& app, const std::string& file_name,
                                        HistoryManager* history);
// Both store the setting, then run the clean-up; its failure is returned, the setting stays.
Status update_recording_retention_period(const shell::AppHandle& app, const std::string& period,
                                         HistoryManager* history);
Status update_history_limit(const shell::AppHandle& app, std::uint64_t limit,
                            HistoryManager* history);

}  // namespace noru
