#include "managers/history/history_manager.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/utf/utf.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"

namespace noru {
namespace {

constexpr std::string_view kEntryColumns =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt, post_process_requested, source_name, language, language_source";

constexpr std::string_view kHistoryEvent = "history-update-payload";

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kFirstTitleSecond = days_from_civil(-kTitleMaxYear, 1, 1) * 86'400;
constexpr std::int64_t kLastTitleSecond = days_from_civil(kTitleMaxYear + 1, 1, 1) * 86'400 - 1;

std::string format_year(int year) {
  if (year < 0) return fmt::format("-{:04}", -static_cast<std::int64_t>(year));
  return fmt::format("{:04}", year);
}

// The recording's path, or none (with a warning) for a name that must not be joined.
std::optional<std::filesystem::path> recording_path(const std::filesystem::path& dir,
                                                    std::string_view file_name, std::int64_t id) {
  if (is_plain_file_name(file_name)) return dir / std::string(file_name);
  NORU_WARN(kHistoryTarget,
            "Leaving the recording of history entry {} in place: {:?} is not a plain file name", id,
            file_name);
  return std::nullopt;
}

enum class Removal { Removed, Missing, Failed };

// Only a regular file is unlinked: a folder of that name is never removed.
Removal remove_recording(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return Removal::Missing;
  if (status.type() == std::filesystem::file_type::directory) {
    error = std::error_code(EISDIR, std::generic_category()).message();
    return Removal::Failed;
  }
  if (::unlink(path.c_str()) == 0) return Removal::Removed;
  if (errno == ENOENT) return Removal::Missing;
  error = std::error_code(errno, std::generic_category()).message();
  return Removal::Failed;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> select_pairs(
    sqlite::Connection& db, std::string_view sql, std::initializer_list<sqlite::Value> values) {
  sqlite::Statement statement = NORU_TRY(db.prepare(sql));
  NORU_TRY(statement.bind(values));
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  // A name that is not text (a blob, bad UTF-8) is read as none: its row still goes, and the
  // name, never joined, leaves the file alone. Failing here would stop every clean-up.
  while (NORU_TRY(statement.step()))
    pairs.emplace_back(NORU_TRY(statement.integer("id")),
                       statement.text("file_name").value_or(std::string()));
  return pairs;
}

}  // namespace

void write_value(json::Sink& out, LanguageSource source) { out.string(to_text(source)); }

void write_value(json::Sink& out, const HistoryUpdatePayload& payload) {
  constexpr std::array<std::string_view, 4> kActions = {"added", "updated", "deleted", "toggled"};
  out.begin_object();
  out.key("action");
  out.string(kActions[static_cast<std::size_t>(payload.action)]);
  if (const auto* entry = std::get_if<HistoryEntry>(&payload.data)) {
    out.key("entry");
    json::write_value(out, *entry);
  } else {
    out.key("id");
    out.i64(std::get<std::int64_t>(payload.data));
  }
  out.end_object();
}

Status emit_history_update(const shell::AppHandle& app, const HistoryUpdatePayload& payload) {
  std::string text = json::write_to_text([&](json::Sink& out) { write_value(out, payload); });
  return app.emitter().emit(kHistoryEvent, std::move(text));
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool has_drive = name.size() >= 2 && name[1] == ':' &&
                         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !has_drive;
}

std::string format_entry_title(std::int64_t timestamp) {
  if (timestamp < kFirstTitleSecond || timestamp > kLastTitleSecond)
    return fmt::format("Recording {}", timestamp);
  const auto t = static_cast<std::time_t>(timestamp);
  std::tm local{};
  // Without the zone's offset, the same pattern in UTC.
  if (!::localtime_r(&t, &local)) ::gmtime_r(&t, &local);
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {:>2}, {} - {:>2}:{:02}{}",
                     kMonths[static_cast<std::size_t>(local.tm_mon)], local.tm_mday,
                     format_year(local.tm_year + 1900), hour12, local.tm_min,
                     local.tm_hour < 12 ? "AM" : "PM");
}

Result<sqlite::Connection> HistoryManager::get_connection() const {
  return sqlite::Connection::open(db_path_, kHistoryBusyTimeoutMs);
}

void HistoryManager::emit_logged(const HistoryUpdatePayload& payload) const {
  auto sent = emit_history_update(app_, payload);
  if (!sent)
    NORU_ERROR(kHistoryTarget, "Failed to emit history-updated event: {}", sent.error().message);
}

Result<HistoryEntry> HistoryManager::map_history_entry(const sqlite::Statement& row) {
  // Texts are read lossily: a blob or bad UTF-8 that another writer or a damaged page left in
  // one cell must not hide the entry, nor every entry listed with it.
  constexpr auto kLossy = sqlite::Decoding::Lossy;
  HistoryEntry e;
  e.id = NORU_TRY(row.integer("id"));
  e.file_name = NORU_TRY(row.text("file_name", kLossy));
  e.timestamp = NORU_TRY(row.integer("timestamp"));
  e.saved = NORU_TRY(row.integer("saved")) != 0;
  e.title = NORU_TRY(row.text("title", kLossy));
  e.transcription_text = NORU_TRY(row.text("transcription_text", kLossy));
  e.post_processed_text = NORU_TRY(row.optional_text("post_processed_text", kLossy));
  e.post_process_prompt = NORU_TRY(row.optional_text("post_process_prompt", kLossy));
  e.post_process_requested = NORU_TRY(row.integer("post_process_requested")) != 0;
  e.source_name = NORU_TRY(row.optional_text("source_name", kLossy));
  e.language = NORU_TRY(row.optional_text("language", kLossy));
  if (auto source = NORU_TRY(row.optional_text("language_source", kLossy)))
    e.language_source = language_source_from_text(*source);
  return e;
}

Result<HistoryEntry> HistoryManager::save_transcription(
    std::string file_name, std::string text, bool post_process_requested,
    std::optional<std::string> post_processed_text, std::optional<std::string> post_process_prompt,
    std::optional<SavedLanguage> language) const {
  HistoryEntry entry;
  entry.file_name = std::move(file_name);
  entry.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(app_.clock().wall_now().time_since_epoch())
          .count();
  entry.transcription_text = std::move(text);
  entry.post_processed_text = std::move(post_processed_text);
  entry.post_process_prompt = std::move(post_process_prompt);
  entry.post_process_requested = post_process_requested;
  if (language) {
    entry.language = std::move(language->code);
    entry.language_source = language->source;
  }
  HistoryEntry stored = NORU_TRY(insert_entry(std::move(entry)));
  NORU_TRY(cleanup_old_entries());
  return stored;
}

Result<HistoryEntry> HistoryManager::insert_entry(HistoryEntry entry) const {
  entry.title = format_entry_title(entry.timestamp);
  sqlite::Connection db = NORU_TRY(get_connection());
  NORU_TRY(db.execute(
      "INSERT INTO transcription_history ( file_name, timestamp, saved, title, "
      "transcription_text, post_processed_text, post_process_prompt, post_process_requested, "
      "source_name, language, language_source ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11)",
      {entry.file_name, entry.timestamp, std::int64_t{entry.saved}, entry.title,
       entry.transcription_text, sqlite::optional_text(entry.post_processed_text),
       sqlite::optional_text(entry.post_process_prompt), std::int64_t{entry.post_process_requested},
       sqlite::optional_text(entry.source_name), sqlite::optional_text(entry.language),
       entry.language_source ? sqlite::Value(to_text(*entry.language_source))
                             : sqlite::Value(nullptr)}));
  entry.id = db.last_insert_rowid();
  NORU_DEBUG(kHistoryTarget, "Saved history entry with id {}", entry.id);
  emit_logged(HistoryUpdatePayload::added(entry));
  return entry;
}

Status HistoryManager::cleanup_old_entries() const {
  const AppSettings settings = load_or_create_app_settings(app_);
  const RecordingRetentionPeriod period = settings.recording_retention_period;
  if (period == RecordingRetentionPeriod::Never) return {};
  if (period == RecordingRetentionPeriod::PreserveLimit) {
    auto rows = NORU_TRY([&]() -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
      sqlite::Connection db = NORU_TRY(get_connection());
      return select_pairs(db,
                          "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND "
                          "source_name IS NULL ORDER BY timestamp DESC",
                          {});
    }());
    if (rows.size() <= settings.history_limit) return {};
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(settings.history_limit));
    const std::size_t removed = NORU_TRY(delete_entries_and_files(rows));
    if (removed > 0)
      NORU_DEBUG(kHistoryTarget, "Cleaned up {} old history entries by count", removed);
    return {};
  }
  const auto span = max_age(period);
  if (!span) return {};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(app_.clock().wall_now().time_since_epoch())
          .count();
  auto rows = NORU_TRY([&]() -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
    sqlite::Connection db = NORU_TRY(get_connection());
    return select_pairs(db,
                        "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND "
                        "source_name IS NULL AND timestamp < ?1",
                        {now - span->count()});
  }());
  const std::size_t removed = NORU_TRY(delete_entries_and_files(rows));
  if (removed > 0)
    NORU_DEBUG(kHistoryTarget, "Cleaned up {} old history entries based on retention period",
               removed);
  return {};
}

Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) const {
  sqlite::Connection db = NORU_TRY(get_connection());
  sqlite::Statement statement = NORU_TRY(
      db.prepare(fmt::format("SELECT {} FROM transcription_history WHERE id = ?1", kEntryColumns)));
  NORU_TRY(statement.bind({id}));
  if (!NORU_TRY(statement.step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(NORU_TRY(map_history_entry(statement)));
}

Result<PaginatedHistory> HistoryManager::get_history_entries(
    std::optional<std::int64_t> cursor, std::optional<std::uint64_t> limit) const {
  sqlite::Connection db = NORU_TRY(get_connection());
  const std::uint64_t capped = limit ? std::min(*limit, kHistoryPageCap) : 0;
  // No LIMIT in the query: rows that are left out must not shorten the page. Stepping stops
  // once the page is full, and the newest-first rowid scan needs no sort.
  const bool from_cursor = limit && cursor;
  sqlite::Statement statement =
      NORU_TRY(db.prepare(fmt::format("SELECT {} FROM transcription_history {}ORDER BY id DESC",
                                      kEntryColumns, from_cursor ? "WHERE id < ?1 " : "")));
  if (from_cursor) NORU_TRY(statement.bind({*cursor}));
  PaginatedHistory page;
  while (NORU_TRY(statement.step())) {
    if (limit && page.entries.size() == capped) {
      page.has_more = true;
      break;
    }
    // A row that still does not map (a number cell that holds no number) is left out: the
    // others are listed, and the row stays stored as it is.
    if (auto entry = map_history_entry(statement)) {
      page.entries.push_back(std::move(*entry));
    } else {
      NORU_WARN(kHistoryTarget, "Leaving history entry {} out of the list: {}",
                statement.integer("id").value_or(0), entry.error().message);
    }
  }
  return page;
}

Result<HistoryEntry> HistoryManager::update_transcription(
    std::int64_t id, std::string text, std::optional<std::string> post_processed_text,
    std::optional<std::string> post_process_prompt, std::optional<LanguageOutcome> language) const {
  sqlite::Connection db = NORU_TRY(get_connection());
  const sqlite::Value code =
      language && language->code ? sqlite::Value(*language->code) : sqlite::Value(nullptr);
  const sqlite::Value source =
      language ? sqlite::Value(to_text(language->source)) : sqlite::Value(nullptr);
  NORU_TRY(db.execute(
      "UPDATE transcription_history SET transcription_text = ?1, post_processed_text = ?2, "
      "post_process_prompt = ?3, language = ?4, language_source = ?5 WHERE id = ?6",
      {text, sqlite::optional_text(post_processed_text), sqlite::optional_text(post_process_prompt),
       code, source, id}));
  if (db.changes() == 0) return fail(ErrorKind::NotFound, "History entry {} not found", id);
  sqlite::Statement statement = NORU_TRY(
      db.prepare(fmt::format("SELECT {} FROM transcription_history WHERE id = ?1", kEntryColumns)));
  NORU_TRY(statement.bind({id}));
  if (!NORU_TRY(statement.step())) return fail(ErrorKind::NotFound, std::string(sqlite::kNoRows));
  HistoryEntry entry = NORU_TRY(map_history_entry(statement));
  NORU_DEBUG(kHistoryTarget, "Updated transcription for history entry {}", id);
  emit_logged(HistoryUpdatePayload::updated(entry));
  return entry;
}

Result<bool> HistoryManager::toggle_saved_status(std::int64_t id) const {
  sqlite::Connection db = NORU_TRY(get_connection());
  const bool saved =
      NORU_TRY(db.query_integer("UPDATE transcription_history SET saved = NOT saved WHERE id = ?1 "
                                "RETURNING saved",
                                {id})) != 0;
  NORU_DEBUG(kHistoryTarget, "Toggled saved status for entry {}: {}", id, saved);
  emit_logged(HistoryUpdatePayload::toggled(id));
  return saved;
}

Status HistoryManager::delete_entry(std::int64_t id) const {
  sqlite::Connection db = NORU_TRY(get_connection());
  // The name is read as the clean-up reads it: one that is not text (a blob, bad UTF-8) is
  // never joined, so the row goes and its file is left alone.
  auto found =
      select_pairs(db, "SELECT id, file_name FROM transcription_history WHERE id = ?1", {id});
  if (!found)
    NORU_WARN(kHistoryTarget, "Leaving the recording of history entry {} in place: {}", id,
              found.error().message);
  // The row goes first: a failed DELETE leaves the entry whole, recording included.
  NORU_TRY(db.execute("DELETE FROM transcription_history WHERE id = ?1", {id}));
  if (found && !found->empty()) {
    const std::string& file_name = found->front().second;
    if (auto path = recording_path(recordings_dir_, file_name, id)) {
      std::string error;
      if (remove_recording(*path, error) == Removal::Failed)
        NORU_ERROR(kHistoryTarget, "Failed to delete audio file {}: {}", file_name, error);
    }
  }
  NORU_DEBUG(kHistoryTarget, "Deleted history entry with id: {}", id);
  emit_logged(HistoryUpdatePayload::deleted(id));
  return {};
}

Result<std::size_t> HistoryManager::delete_entries_and_files(
    const std::vector<std::pair<std::int64_t, std::string>>& entries) const {
  if (entries.empty()) return std::size_t{0};
  sqlite::Connection db = NORU_TRY(get_connection());
  // One transaction, not one per row: a clean-up of thousands of rows would otherwise wait for
  // the disk thousands of times. The rows deleted before a failed DELETE are still committed,
  // and a recording is removed only once its row's deletion is.
  NORU_TRY(db.execute("BEGIN IMMEDIATE"));
  std::size_t deleted = 0;
  Status failed;
  for (; deleted < entries.size(); ++deleted) {
    failed =
        db.execute("DELETE FROM transcription_history WHERE id = ?1", {entries[deleted].first});
    if (!failed) break;
  }
  if (auto committed = db.execute("COMMIT"); !committed) {
    (void)db.execute("ROLLBACK");
    return tl::unexpected(committed.error());
  }
  std::size_t removed = 0;
  for (std::size_t i = 0; i < deleted; ++i) {
    const auto& [id, file_name] = entries[i];
    const auto path = recording_path(recordings_dir_, file_name, id);
    if (!path) continue;
    std::string error;
    switch (remove_recording(*path, error)) {
      case Removal::Removed:
        NORU_DEBUG(kHistoryTarget, "Deleted old WAV file: {}", file_name);
        ++removed;
        break;
      case Removal::Failed:
        NORU_ERROR(kHistoryTarget, "Failed to delete WAV file {}: {}", file_name, error);
        break;
      case Removal::Missing: break;
    }
  }
  NORU_TRY(failed);
  return removed;
}

Result<std::string> HistoryManager::audio_file_path(std::string_view file_name) const {
  if (!is_plain_file_name(file_name)) return fail(ErrorKind::InvalidInput, "Invalid file path");
  std::string path = (recordings_dir_ / std::string(file_name)).string();
  if (!utf::is_valid_utf8(path)) return fail(ErrorKind::InvalidInput, "Invalid file path");
  return path;
}

}  // namespace noru
