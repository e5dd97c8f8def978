#pragma once
// The history of dictations: the rows of history.db and the WAV recordings beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "language_detection/language_source.h"
#include "managers/history/sqlite.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kHistoryTarget = "noru_app_lib::managers::history";
inline constexpr std::int64_t kHistorySchemaVersion = 4;
inline constexpr int kHistoryBusyTimeoutMs = 5'000;
inline constexpr std::uint64_t kHistoryPageCap = 100;
// Titles are calendar dates for UTC years within ±this; beyond it "Recording <secs>".
inline constexpr std::int64_t kTitleMaxYear = 262'143;

// One row of transcription_history. Its field order is its JSON key order.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;
  std::optional<std::string> source_name;
  std::optional<std::string> language;
  std::optional<LanguageSource> language_source;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

void write_value(json::Sink& out, LanguageSource source);

constexpr auto describe(const HistoryEntry*) {
  using E = HistoryEntry;
  return format::record(
      "HistoryEntry", format::field("id", &E::id), format::field("file_name", &E::file_name),
      format::field("timestamp", &E::timestamp), format::field("saved", &E::saved),
      format::field("title", &E::title),
      format::field("transcription_text", &E::transcription_text),
      format::field("post_processed_text", &E::post_processed_text),
      format::field("post_process_prompt", &E::post_process_prompt),
      format::field("post_process_requested", &E::post_process_requested),
      format::field("source_name", &E::source_name)
          .documented(" The name of the file this entry was transcribed from; `None` for a\n"
                      " dictation."),
      format::field("language", &E::language)
          .documented(" The language it was transcribed in, when known."),
      format::field("language_source", &E::language_source)
          .documented(" How that language was chosen; `None` before it was recorded."));
}

// The payload of "history-update-payload": {"action": ..., then "entry" or "id"}.
struct HistoryUpdatePayload {
  struct Added {
    HistoryEntry entry;
  };
  struct Updated {
    HistoryEntry entry;
  };
  struct Deleted {
    std::int64_t id = 0;
  };
  struct Toggled {
    std::int64_t id = 0;
  };
  std::variant<Added, Updated, Deleted, Toggled> value;

  static HistoryUpdatePayload added(HistoryEntry e) { return {Added{std::move(e)}}; }
  static HistoryUpdatePayload updated(HistoryEntry e) { return {Updated{std::move(e)}}; }
  static HistoryUpdatePayload deleted(std::int64_t id) { return {Deleted{id}}; }
  static HistoryUpdatePayload toggled(std::int64_t id) { return {Toggled{id}}; }
};

constexpr auto describe(const HistoryUpdatePayload::Added*) {
  return format::record("Added", format::field("entry", &HistoryUpdatePayload::Added::entry));
}
constexpr auto describe(const HistoryUpdatePayload::Updated*) {
  return format::record("Updated", format::field("entry", &HistoryUpdatePayload::Updated::entry));
}
constexpr auto describe(const HistoryUpdatePayload::Deleted*) {
  return format::record("Deleted", format::field("id", &HistoryUpdatePayload::Deleted::id));
}
constexpr auto describe(const HistoryUpdatePayload::Toggled*) {
  return format::record("Toggled", format::field("id", &HistoryUpdatePayload::Toggled::id));
}
constexpr auto describe(const HistoryUpdatePayload*) {
  using format::Shape;
  return format::tagged("HistoryUpdatePayload", &HistoryUpdatePayload::value,
                        std::array<std::string_view, 4>{"added", "updated", "deleted", "toggled"},
                        std::array{Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct})
      .internally_tagged("action");
}

// Sends the payload to every window and in-process listener; a send failure is returned.
Status emit_history_update(const shell::AppHandle& app, const HistoryUpdatePayload& payload);

// One page of entries, newest first.
struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  bool has_more = false;
};
constexpr auto describe(const PaginatedHistory*) {
  return format::record("PaginatedHistory", format::field("entries", &PaginatedHistory::entries),
                        format::field("has_more", &PaginatedHistory::has_more));
}

// A recording's name as the database holds it is joined to the recordings folder only when it
// is one plain file name: not empty, no "/" or "\", no drive or root prefix, not "." or "..".
bool is_plain_file_name(std::string_view name);

// The transcript's language as a dictation passes it; each part may be absent.
struct SavedLanguage {
  std::optional<std::string> code;
  std::optional<LanguageSource> source;
};
// A background job's language outcome: a source, with a code when one was found.
struct LanguageOutcome {
  LanguageSource source = LanguageSource::Fallback;
  std::optional<std::string> code;
};

// The entry's title: its local time as "%B %e, %Y - %l:%M%p" in English, or "Recording
// <secs>" beyond kTitleMaxYear.
std::string format_entry_title(std::int64_t timestamp);

// Rows of history.db and the WAV files beside them. It keeps no connection and no lock: every
// operation opens its own connection, so it is safe from any thread; SQLite's file locking
// with the busy timeout orders concurrent writers.
class HistoryManager {
 public:
  // Creates the recordings folder when missing, brings the schema to version 4 and ensures the
  // added columns.
  static Result<HistoryManager> open(const shell::AppHandle& app);

  Result<sqlite::Connection> get_connection() const;

  // Inserts the dictation, then runs the retention clean-up; its failure is returned although
  // the entry stays stored and announced, so callers must not retry the insert.
  Result<HistoryEntry> save_transcription(std::string file_name, std::string text,
                                          bool post_process_requested,
                                          std::optional<std::string> post_processed_text,
                                          std::optional<std::string> post_process_prompt,
                                          std::optional<SavedLanguage> language) const;
  // `entry.id` and `entry.title` are ignored and set.
  Result<HistoryEntry> insert_entry(HistoryEntry entry) const;
  Status cleanup_old_entries() const;

  // Text cells are read lossily (a blob as its bytes, bad UTF-8 replaced); a number cell that
  // holds no number fails.
  static Result<HistoryEntry> map_history_entry(const sqlite::Statement& row);
  Result<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id) const;
  // Newest first; a row that does not map is left out with a warning naming its id.
  Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                               std::optional<std::uint64_t> limit) const;

  Result<HistoryEntry> update_transcription(std::int64_t id, std::string text,
                                            std::optional<std::string> post_processed_text,
                                            std::optional<std::string> post_process_prompt,
                                            std::optional<LanguageOutcome> language) const;
  // Flips the saved flag in one statement; returns the new value.
  Result<bool> toggle_saved_status(std::int64_t id) const;
  Status delete_entry(std::int64_t id) const;
  // Deletes each row, then its recording; returns the number of files removed.
  Result<std::size_t> delete_entries_and_files(
      const std::vector<std::pair<std::int64_t, std::string>>& entries) const;

  // The recording's full path; "Invalid file path" unless `file_name` is a plain file name.
  Result<std::string> audio_file_path(std::string_view file_name) const;

  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }

 private:
  HistoryManager(shell::AppHandle app, std::filesystem::path recordings_dir,
                 std::filesystem::path db_path)
      : app_(std::move(app)),
        recordings_dir_(std::move(recordings_dir)),
        db_path_(std::move(db_path)) {}
  Status migrate() const;
  void emit_logged(const HistoryUpdatePayload& payload) const;

  shell::AppHandle app_;
  std::filesystem::path recordings_dir_;
  std::filesystem::path db_path_;
};

}  // namespace noru
