/*
 * Lets a test plant rows and recordings directly, set the retention rule through the settings,
 * then run the manager and count what is left. Each helper that touches the table opens its own
 * SQLite connection, apart from the manager's.
 */
#pragma once
// A settings application with a history on its temporary data folder, and raw SQL on the file.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "managers/history/history_manager.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"
#include "typed_events.h"

namespace noru::test_support {

struct HistoryApp : SettingsApp {
  HistoryApp() : SettingsApp(shell::testing::Control::Mode::Manual, true) {
    mount_test_typed_events<HistoryUpdatePayload>(*handle);
    history.emplace(HistoryManager::open(*handle).value());
  }

  sqlite::Connection db() const { return sqlite::Connection::open(dir / "history.db", 0).value(); }
  // ASSERT_TRUE needs a void function, and its failure leaves only this helper: the calling test
  // runs on.
  void sql(std::string_view statements) const { ASSERT_TRUE(db().execute_batch(statements)); }
  // `where` is pasted in as SQL text; the default `1` holds for every row.
  std::int64_t count(std::string_view where = "1") const {
    return db()
        .query_integer(fmt::format("SELECT COUNT(*) FROM transcription_history WHERE {}", where))
        .value();
  }
  // A dictation row at `timestamp` with its recording written.
  std::int64_t add_row(std::int64_t timestamp, std::string_view file_name, bool saved = false,
                       bool media = false) const {
    // One connection serves the whole call because SQLite keeps the last row id per connection; a
    // fresh one would report 0.
    auto c = db();
    EXPECT_TRUE(
        c.execute("INSERT INTO transcription_history (file_name, timestamp, saved, title, "
                  "transcription_text, source_name) VALUES (?1, ?2, ?3, 't', 'x', ?4)",
                  {file_name, timestamp, std::int64_t{saved},
                   media ? sqlite::Value("clip.mp3") : sqlite::Value(nullptr)}));
    if (!file_name.empty() && is_plain_file_name(file_name))
      write_file(history->recordings_dir() / std::string(file_name), "RIFF");
    return c.last_insert_rowid();
  }
  void set_retention(RecordingRetentionPeriod period, std::uint64_t limit = 5) const {
    update_settings(*handle, [&](AppSettings& s) {
      s.recording_retention_period = period;
      s.history_limit = limit;
    });
  }

  // As a member of the derived struct it is destroyed before the SettingsApp base it was opened
  // on.
  std::optional<HistoryManager> history;
};

}  // namespace noru::test_support
