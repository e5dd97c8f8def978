#include "managers/history/history_manager.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/utf/utf.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"
#include "typed_export/typed_events.h"

namespace noru {
namespace {

// The columns of transcription_history are HistoryEntry's fields, named and ordered by its
// field table: the SELECT list, the INSERT's columns and the values it binds all come from it,
// so they cannot drift apart.
constexpr auto kEntryFields = format::field_names(format::kTable<HistoryEntry>);
constexpr std::string_view kRowIdColumn = "id";  // SQLite numbers a new row itself
static_assert(kEntryFields.front() == kRowIdColumn);

// SQL text put together at compile time.
class SqlText {
 public:
  constexpr SqlText& operator<<(std::string_view text) {
    for (const char c : text) chars_[size_++] = c;
    return *this;
  }
  constexpr SqlText& operator<<(std::size_t number) {
    char digits[20] = {};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0) chars_[size_++] = digits[--count];
    return *this;
  }
  constexpr std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 512> chars_{};
  std::size_t size_ = 0;
};

// "id, file_name, ..." from the field at `first` on.
constexpr SqlText entry_columns(std::size_t first) {
  SqlText text;
  for (std::size_t i = first; i < kEntryFields.size(); ++i)
    text << (i == first ? "" : ", ") << kEntryFields[i];
  return text;
}

constexpr SqlText kEntryColumnList = entry_columns(0);
constexpr std::string_view kEntryColumns = kEntryColumnList.view();

constexpr SqlText kInsertEntry = [] {
  SqlText text;
  text << "INSERT INTO transcription_history (" << entry_columns(1).view() << ") VALUES (";
  for (std::size_t i = 1; i < kEntryFields.size(); ++i) text << (i == 1 ? "?" : ", ?") << i;
  return text << ")";
}();

// A field's value as the cell that stores it.
sqlite::Value cell_of(std::int64_t value) { return value; }
sqlite::Value cell_of(bool value) { return std::int64_t{value}; }
sqlite::Value cell_of(const std::string& value) { return std::string_view(value); }
sqlite::Value cell_of(const std::optional<std::string>& value) {
  return sqlite::optional_text(value);
}
sqlite::Value cell_of(const std::optional<LanguageSource>& source) {
  return source ? sqlite::Value(to_text(*source)) : sqlite::Value(nullptr);
}

// A cell read back into its field. Texts are read lossily: a blob or bad UTF-8 that another
// writer or a damaged page left in one cell must not hide the entry, nor every entry listed
// with it.
constexpr auto kLossy = sqlite::Decoding::Lossy;
Status read_cell(const sqlite::Statement& row, std::string_view column, std::int64_t& out) {
  out = NORU_TRY(row.integer(column));
  return {};
}
Status read_cell(const sqlite::Statement& row, std::string_view column, bool& out) {
  out = NORU_TRY(row.integer(column)) != 0;
  return {};
}
Status read_cell(const sqlite::Statement& row, std::string_view column, std::string& out) {
  out = NORU_TRY(row.text(column, kLossy));
  return {};
}
Status read_cell(const sqlite::Statement& row, std::string_view column,
                 std::optional<std::string>& out) {
  out = NORU_TRY(row.optional_text(column, kLossy));
  return {};
}
Status read_cell(const sqlite::Statement& row, std::string_view column,
                 std::optional<LanguageSource>& out) {
  if (auto source = NORU_TRY(row.optional_text(column, kLossy)))
    out = language_source_from_text(*source);
  return {};
}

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
    error = os_error_text(EISDIR, OsErrorForm::WordsOnly);
    return Removal::Failed;
  }
  if (::unlink(path.c_str()) == 0) return Removal::Removed;
  if (errno == ENOENT) return Removal::Missing;
  error = os_error_text(errno, OsErrorForm::WordsOnly);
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

Status emit_history_update(const shell::AppHandle& app, const HistoryUpdatePayload& payload) {
  return emit_typed(app, payload);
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
  HistoryEntry e;
  // Field by field in table order: the first cell that does not read is the error.
  Status read;
  format::for_each_field(format::kTable<HistoryEntry>, e, [&](const auto& field, auto& member) {
    if (read) read = read_cell(row, field.name, member);
  });
  NORU_TRY(read);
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
  std::vector<sqlite::Value> values;
  values.reserve(kEntryFields.size() - 1);
  format::for_each_field(format::kTable<HistoryEntry>, std::as_const(entry),
                         [&](const auto& field, const auto& member) {
                           if (field.name != kRowIdColumn) values.push_back(cell_of(member));
                         });
  sqlite::Statement insert = NORU_TRY(db.prepare(kInsertEntry.view()));
  NORU_TRY(insert.bind(values));
  NORU_TRY(insert.run());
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
