/*
 * Seeds a history.db in a chosen state, opens a HistoryManager over it and checks the resulting
 * schema version, columns, log lines or error. The fixture's helpers go through short-lived SQLite
 * connections of their own, so what they report is what the file holds and not what the manager
 * remembers. The seed has to come before the open, because opening is what migrates. The current
 * version is 4 and lives in user_version. The last test replaces the helper connections with the
 * sqlite3 command line tool, so that another program confirms the format in both directions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/process/process.h"
#include "history_test_support.h"

namespace noru {
namespace {

using test_support::HistoryApp;
using test_support::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kHistory = "noru_app_lib::managers::history";

// Builds a whole log line, so comparing with it pins the level and the target too, which a
// HasSubstr on the message does not.
std::string line(std::string_view level, std::string_view message) {
  return fmt::format("{} {} {}", level, kHistory, message);
}

// An application whose data folder already holds a history.db made by `setup`.
struct PreparedDatabase : ::testing::Test {
  // An empty `setup` creates no history.db, which is the first start. Otherwise the seeding
  // connection is a temporary that closes at the end of its statement, before the manager opens
  // the same file.
  Result<HistoryManager> open_with(std::string_view setup) {
    if (!setup.empty()) {
      EXPECT_TRUE(sqlite::Connection::open(app.dir / "history.db", 0)->execute_batch(setup));
    }
    return HistoryManager::open(*app.handle);
  }
  std::int64_t version() {
    return sqlite::Connection::open(app.dir / "history.db", 0)
        ->query_integer("PRAGMA user_version")
        .value();
  }
  bool has_column(std::string_view column) {
    return sqlite::Connection::open(app.dir / "history.db", 0)
               ->query_integer(
                   "SELECT COUNT(*) FROM pragma_table_info('transcription_history') "
                   "WHERE name = ?1",
                   {column})
               .value() == 1;
  }

  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  LogCapture logs;
};

constexpr std::string_view kVersion2Schema =
    "CREATE TABLE transcription_history ( id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT "
    "NOT NULL, timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL, post_processed_text TEXT);";

TEST_F(PreparedDatabase, FirstStartMigratesAndSecondStartFindsItCurrent) {
  ASSERT_TRUE(open_with(""));
  EXPECT_TRUE(std::filesystem::is_directory(app.dir / "recordings"));
  EXPECT_EQ(version(), 4);
  // Of these, post_process_requested comes with step 4. The other three are added outside the
  // numbered steps, so version 4 alone does not tell that they are there.
  for (auto column : {"source_name", "language", "language_source", "post_process_requested"})
    EXPECT_TRUE(has_column(column)) << column;
  auto first = logs.lines();
  EXPECT_THAT(first, Contains(line("INFO",
                                   "Added the language_source column to transcription "
                                   "history")));
  EXPECT_EQ(first.back(), line("INFO", "Database migrated from version 0 to 4"));

  ASSERT_TRUE(HistoryManager::open(*app.handle));
  auto second = logs.lines();
  // The capture keeps the lines of both starts. Dropping as many as the first start wrote leaves
  // those of the second.
  second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(first.size()));
  EXPECT_THAT(second, Not(Contains(HasSubstr("Added the"))));
  EXPECT_EQ(second.back(), line("DEBUG", "Database already at latest version 4"));
}

TEST_F(PreparedDatabase, OlderTrackingTableGivesTheVersion) {
  // Has the columns of all four numbered steps, yet user_version stays 0. Running the steps on it
  // again would fail with a duplicate column.
  const std::string v4 = fmt::format(
      "{} ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT; ALTER TABLE "
      "transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
      kVersion2Schema);
  // With user_version 0 the version comes from the rows marked successful: (3,0) is a failed step,
  // so the second case counts as 2 and steps 3 and 4 run. In the third case the rows say 4 but
  // user_version says 2, and user_version wins.
  const struct {
    std::string_view name;
    std::string schema;
    std::string_view rows;
    std::int64_t user_version;
    std::string_view last_line;
  } cases[] = {
      // A wrong version would make the migrations fail on columns that are there.
      {"versions 1 to 4", v4, "(1,1),(2,1),(3,1),(4,1)", 0, "Database already at latest version 4"},
      {"versions 1 and 2", std::string(kVersion2Schema), "(1,1),(2,1),(3,0)", 0,
       "Database migrated from version 2 to 4"},
      {"user_version already set", std::string(kVersion2Schema), "(1,1),(2,1),(3,1),(4,1)", 2,
       "Database migrated from version 2 to 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder, so the database of the case before must go or the CREATE
    // TABLE would fail.
    std::filesystem::remove(app.dir / "history.db");
    ASSERT_TRUE(open_with(fmt::format(
        "{} CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, success BOOLEAN);"
        "INSERT INTO _sqlx_migrations VALUES {}; PRAGMA user_version = {};",
        c.schema, c.rows, c.user_version)));
    EXPECT_EQ(version(), 4);
    // The first case runs no numbered step and starts without this column, so finding it shows
    // that it is added independently of the version.
    EXPECT_TRUE(has_column("language_source"));
    EXPECT_THAT(logs.lines().back(), HasSubstr(c.last_line));
  }
}

TEST_F(PreparedDatabase, NewerDatabaseOpensWithoutMigrating) {
  // A version 2 table labelled 7 shows which work is skipped: step 3 would have added
  // post_process_prompt, and it stays absent, while the unnumbered language column is still added.
  ASSERT_TRUE(open_with(fmt::format("{} PRAGMA user_version = 7;", kVersion2Schema)));
  EXPECT_THAT(logs.lines(), Contains(line("WARN",
                                          "history.db is from a newer version of Noru; "
                                          "opening it without migrating")));
  EXPECT_EQ(version(), 7);
  EXPECT_TRUE(has_column("language"));
  EXPECT_FALSE(has_column("post_process_prompt"));
  EXPECT_EQ(logs.lines().back(), line("DEBUG", "Database already at latest version 7"));
}

TEST_F(PreparedDatabase, RefusesWhatItCannotMigrate) {
  EXPECT_FALSE(open_with("PRAGMA user_version = -3;"));

  std::filesystem::remove(app.dir / "history.db");
  test_support::write_file(app.dir / "history.db", std::string(4096, 'x'));
  EXPECT_FALSE(HistoryManager::open(*app.handle));
}

TEST_F(PreparedDatabase, FailedMigrationUndoesTheWholeRun) {
  // At version 1 with post_process_prompt there already: 2 succeeds, then 3 fails.
  auto opened = open_with(
      "CREATE TABLE transcription_history ( id INTEGER PRIMARY KEY AUTOINCREMENT, file_name "
      "TEXT NOT NULL, timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT "
      "NOT NULL, transcription_text TEXT NOT NULL, post_process_prompt TEXT);"
      "PRAGMA user_version = 1;");
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message, HasSubstr("duplicate column name: post_process_prompt"));
  // The error carries the SQL of the failed step next to SQLite's own message, which tells a
  // maintainer which step broke.
  EXPECT_THAT(opened.error().message, HasSubstr("ADD COLUMN post_process_prompt TEXT;"));
  EXPECT_EQ(version(), 1);
  // Step 2 had already added this column, so its absence, with the version still 1, shows that the
  // steps of one run share a transaction.
  EXPECT_FALSE(has_column("post_processed_text"));
  EXPECT_FALSE(has_column("source_name"));
}

TEST_F(PreparedDatabase, ExistingRecordingsFolderIsKept) {
  // Puts the folder in place before the first open, which must then neither empty it nor log that
  // it created it.
  test_support::write_file(app.dir / "recordings" / "noru-1.wav", "RIFF");
  ASSERT_TRUE(open_with(""));
  EXPECT_EQ(test_support::read_file(app.dir / "recordings" / "noru-1.wav"), "RIFF");
  EXPECT_THAT(logs.lines(), Not(Contains(HasSubstr("Created recordings directory"))));
}

TEST_F(PreparedDatabase, RecordingsFolderBlockedByAFileFailsConstruction) {
  test_support::write_file(app.dir / "recordings", "a file where the folder goes");
  EXPECT_FALSE(open_with(""));
}

// The sqlite3 tool reads what the program wrote, and the program opens what the tool wrote.
Result<std::string> run_sqlite3(const std::filesystem::path& db, std::string_view sql) {
  SpawnOptions options;
  options.program = NORU_SQLITE3_TOOL;
  options.args = {db.string(), std::string(sql)};
  options.out = Stdio::Pipe;
  Process child = NORU_TRY(Process::spawn(options));
  // The output is drained before the wait. A child that fills the pipe would block on its write,
  // and waiting first could then hang both sides.
  std::string out = NORU_TRY(child.take_stdout()->read_to_end());
  const ExitStatus status = NORU_TRY(child.wait());
  if (!status.success()) return fail(ErrorKind::Io, "sqlite3 {}", status.text());
  return out;
}

TEST(HistorySqliteTool, ReadsTheProgramsDatabaseAndWritesOlderOnes) {
  HistoryApp app;
  ASSERT_TRUE(app.history->save_transcription("noru-1.wav", "hello", false, {}, {},
                                              SavedLanguage{"en", LanguageSource::Detected}));
  // The tool prints one row per line with columns split by '|', so the user_version comes first as
  // a line of its own.
  EXPECT_EQ(run_sqlite3(app.dir / "history.db",
                        "PRAGMA user_version; SELECT file_name, transcription_text, language, "
                        "language_source FROM transcription_history;")
                .value(),
            "4\nnoru-1.wav|hello|en|detected\n");

  // The index is the user_version that the script leaves behind. The scripts are appended to each
  // other, so round 3 runs those of 1, 2 and 3 in one go, and round 0 makes no file.
  const std::string_view schemas[] = {
      "",
      "CREATE TABLE transcription_history ( id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT "
      "NOT NULL, timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT "
      "NULL, transcription_text TEXT NOT NULL ); PRAGMA user_version = 1;",
      "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT; PRAGMA "
      "user_version = 2;",
      "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT; PRAGMA "
      "user_version = 3;",
      "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL "
      "DEFAULT 0; PRAGMA user_version = 4;",
  };
  std::string schema;
  for (std::size_t version = 0; version < std::size(schemas); ++version) {
    SCOPED_TRACE(version);
    schema += schemas[version];
    test_support::SettingsApp older(shell::testing::Control::Mode::Manual, true);
    if (!schema.empty()) {
      ASSERT_TRUE(run_sqlite3(older.dir / "history.db", schema));
    }
    // Version 0 has no table to insert into. The INSERT names just columns that version 1 already
    // has, so the same text works for the later versions.
    if (version >= 1) {
      ASSERT_TRUE(run_sqlite3(older.dir / "history.db",
                              "INSERT INTO transcription_history (file_name, timestamp, title, "
                              "transcription_text) VALUES ('old.wav', 1, 'old', 'kept');"));
    }
    auto history = HistoryManager::open(*older.handle);
    ASSERT_TRUE(history);
    auto page = history->get_history_entries(std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    // The row was written before the migration, so reading it back shows that upgrading keeps the
    // data.
    EXPECT_EQ(page->entries.size(), version >= 1 ? 1u : 0u);
    if (version >= 1) {
      EXPECT_EQ(page->entries[0].transcription_text, "kept");
    }
  }
}

}  // namespace
}  // namespace noru
