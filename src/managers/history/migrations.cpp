// HistoryManager's construction: the folders, the conversion of the older migration tracking,
// the schema migrations and the added columns.

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/log/log.h"
#include "managers/history/history_manager.h"

namespace noru {
namespace {

constexpr std::array<std::string_view, 4> kMigrations = {
    "CREATE TABLE IF NOT EXISTS transcription_history ( id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_name TEXT NOT NULL, timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, "
    "title TEXT NOT NULL, transcription_text TEXT NOT NULL );",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL "
    "DEFAULT 0;",
};

// Checked and added on every construction, outside the numbered migrations.
constexpr std::array<std::string_view, 3> kAddedColumns = {"source_name", "language",
                                                           "language_source"};

// Ahead is a success in which no step ran; the caller goes on with the newer database.
enum class MigrationOutcome { Done, Ahead };

Result<std::int64_t> user_version(sqlite::Connection& db) {
  return db.query_integer("PRAGMA user_version");
}

// Only a number is formatted into the statement: PRAGMA takes no bound parameter.
Status set_user_version(sqlite::Connection& db, std::int64_t version) {
  return db.execute(fmt::format("PRAGMA user_version = {}", version));
}

// Does nothing unless the older table exists and user_version is still 0 or below. `failure` is
// written only when user_version cannot be read or set.
void convert_older_tracking(sqlite::Connection& db, Status& failure) {
  auto exists = db.query_integer(
      "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='_sqlx_migrations'");
  if (!exists || *exists == 0) return;
  auto version = user_version(db);
  if (!version) {
    failure = tl::unexpected(version.error());
    return;
  }
  // The older table is never dropped, so this check keeps a later open from converting again and
  // overwriting a newer version.
  if (*version > 0) return;
  // MAX over no rows is NULL, which query_integer rejects, hence the COALESCE. With versions 1 to
  // 3 successful and 4 failed, this gives 3, and migration resumes at kMigrations[3].
  const std::int64_t found =
      db.query_integer("SELECT COALESCE(MAX(version), 0) FROM _sqlx_migrations WHERE success = 1")
          .value_or(0);
  if (found <= 0) return;
  NORU_INFO(kHistoryTarget,
            "Moving migration tracking from _sqlx_migrations (version {}) to PRAGMA user_version",
            found);
  if (auto set = set_user_version(db, found); !set) {
    failure = set;
    return;
  }
  NORU_INFO(kHistoryTarget, "Migration tracking converted: user_version set to {}", found);
}

Result<MigrationOutcome> run_migrations(sqlite::Connection& db) {
  const std::int64_t current = NORU_TRY(user_version(db));
  // A negative version cast to an unsigned index would skip the loop, yet still record the schema
  // as current.
  if (current < 0) return fail(ErrorKind::Protocol, "invalid migration version {}", current);
  if (current > kHistorySchemaVersion) return MigrationOutcome::Ahead;
  if (current == kHistorySchemaVersion) return MigrationOutcome::Done;
  // Schema changes and user_version both belong to the transaction, so an interrupted run leaves
  // the old version with the old columns.
  NORU_TRY(db.execute("BEGIN DEFERRED"));
  // The lambda gathers the early returns, a failed COMMIT among them, so that one place rolls
  // back.
  auto applied = [&]() -> Status {
    // From version 2, for example, indexes 2 and 3 run, adding post_process_prompt and
    // post_process_requested.
    for (auto i = static_cast<std::size_t>(current); i < kMigrations.size(); ++i) {
      auto ran = db.execute_batch(kMigrations[i]);
      if (!ran)
        return tl::unexpected(
            ran.error().wrapped(fmt::format("{}: {}", ran.error().message, kMigrations[i])));
    }
    NORU_TRY(set_user_version(db, kHistorySchemaVersion));
    return db.execute("COMMIT");
  }();
  if (!applied) {
    (void)db.execute("ROLLBACK");
    return tl::unexpected(applied.error());
  }
  return MigrationOutcome::Done;
}

// Runs whatever the version, even for a newer database. Each ALTER commits by itself, so after a
// failure the next open adds only the columns still missing. Existing rows read NULL in them.
Status ensure_added_columns(sqlite::Connection& db) {
  for (std::string_view column : kAddedColumns) {
    const std::int64_t exists = NORU_TRY(db.query_integer(
        "SELECT COUNT(*) > 0 FROM pragma_table_info('transcription_history') WHERE name = ?1",
        {column}));
    if (exists != 0) continue;
    // The name comes from the fixed list above, never from input.
    NORU_TRY(
        db.execute(fmt::format("ALTER TABLE transcription_history ADD COLUMN {} TEXT", column)));
    NORU_INFO(kHistoryTarget, "Added the {} column to transcription history", column);
  }
  return {};
}

}  // namespace

Result<HistoryManager> HistoryManager::open(const shell::AppHandle& app) {
  const std::filesystem::path data_dir = NORU_TRY(app.paths().app_data_dir);
  // The shell serves local files from this folder only; <data>/recordings when none is set.
  std::filesystem::path recordings = app.paths().recordings_dir.value_or(data_dir / "recordings");
  // The error_code overloads report through `ec` instead of throwing; create_directories resets
  // whatever is_directory left there.
  std::error_code ec;
  if (!std::filesystem::is_directory(recordings, ec)) {
    std::filesystem::create_directories(recordings, ec);
    if (ec)
      return fail(ErrorKind::Io, "Failed to create recordings directory {}: {}",
                  recordings.string(), ec.message());
    NORU_DEBUG(kHistoryTarget, "Created recordings directory: {}", recordings.string());
  }
  HistoryManager manager(app, std::move(recordings), data_dir / "history.db");
  NORU_TRY(manager.migrate());
  return manager;
}

Status HistoryManager::migrate() const {
  NORU_INFO(kHistoryTarget, "Initializing database at {}", db_path_.string());
  sqlite::Connection db = NORU_TRY(get_connection());
  Status converted;
  convert_older_tracking(db, converted);
  NORU_TRY(converted);
  // Read after the conversion, so the closing log counts only steps run here, not a version
  // carried over.
  const std::int64_t before = NORU_TRY(user_version(db));
  NORU_DEBUG(kHistoryTarget, "Database version before migration: {}", before);
  if (NORU_TRY(run_migrations(db)) == MigrationOutcome::Ahead)
    NORU_WARN(kHistoryTarget,
              "history.db is from a newer version of Noru; opening it without migrating");
  NORU_TRY(ensure_added_columns(db));
  const std::int64_t after = NORU_TRY(user_version(db));
  if (after > before)
    NORU_INFO(kHistoryTarget, "Database migrated from version {} to {}", before, after);
  else NORU_DEBUG(kHistoryTarget, "Database already at latest version {}", after);
  return {};
}

}  // namespace noru
