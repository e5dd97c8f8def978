// The history against what a damaged disk, a foreign history.db and a huge one bring: each
// either opens and serves, or fails with an error; nothing outside the recordings folder is
// touched.

#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history_test_support.h"

namespace noru {
namespace {

using test_support::HistoryApp;
using test_support::LogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// A valid history.db of a few rows, as bytes.
std::string valid_database() {
  HistoryApp app;
  app.set_retention(RecordingRetentionPeriod::Never);
  for (int i = 0; i < 40; ++i)
    (void)app.history->save_transcription(fmt::format("noru-{}.wav", i), std::string(500, 'x'),
                                          false, {}, {}, {});
  return test_support::read_file(app.dir / "history.db");
}

TEST(HistoryDamage, DamagedFilesOpenOrFailCleanly) {
  const std::string valid = valid_database();
  ASSERT_GT(valid.size(), 8192u);
  const auto db_bytes = [](std::string bytes) {
    return [bytes](const fs::path& d) { test_support::write_file(d / "history.db", bytes); };
  };
  const auto beside = [&](std::string_view name, std::string bytes) {
    return [&valid, name, bytes](const fs::path& d) {
      test_support::write_file(d / "history.db", valid);
      if (bytes.empty()) fs::create_directory(d / std::string(name));
      else test_support::write_file(d / std::string(name), bytes);
    };
  };
  const struct {
    std::string_view name;
    std::function<void(const fs::path& dir)> damage;
    std::string_view error;  // empty: it opens and serves the rows it holds
    std::size_t rows;
  } cases[] = {
      {"zero length", db_bytes(""), "", 0},
      {"cut inside the header", db_bytes(valid.substr(0, 60)), "malformed", 0},
      {"cut after two pages", db_bytes(valid.substr(0, 8192)), "malformed", 0},
      {"garbage after the header", db_bytes(valid.substr(0, 100) + std::string(8000, '\xff')),
       "malformed", 0},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "history.db"); },
       "unable to open", 0},
      {"a garbage journal left over", beside("history.db-journal", std::string(4096, 'j')), "", 30},
      {"a garbage WAL left over", beside("history.db-wal", std::string(4096, 'w')), "", 30},
      {"a journal that is a folder", beside("history.db-journal", ""), "disk I/O error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SettingsApp app(shell::testing::Control::Mode::Manual, true);
    test_support::mount_test_typed_events<HistoryUpdatePayload>(*app.handle);
    c.damage(app.dir.path());
    auto history = HistoryManager::open(*app.handle);
    if (!c.error.empty()) {
      ASSERT_FALSE(history);
      EXPECT_THAT(history.error().message, HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(history) << history.error().message;
    EXPECT_EQ(history->get_history_entries(std::nullopt, 30).value().entries.size(), c.rows);
    EXPECT_TRUE(history->save_transcription("new.wav", "new", false, {}, {}, {}));
  }
}

// Rows a foreign or tampered history.db may hold: names and texts that are not text, names
// that escape the recordings folder, extreme numbers.
struct HostileRows : ::testing::Test {
  HostileRows() {
    test_support::write_file(app.dir / "outside.wav", "RIFF");
    app.sql(
        "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
        "transcription_text) VALUES "
        "(1, '../outside.wav', -9223372036854775808, 9223372036854775807, 't', 'x'),"
        "(2, X'2e2e2f6f7574736964652e776176', 9223372036854775807, -1, 't', 'x'),"
        "(3, CAST(X'ff2e776176' AS TEXT), 1, 0, 't', 'x'),"
        "(4, 'a.wav', 2, 0, 't', CAST(X'c0af' AS TEXT)),"
        "(5, 'b.wav', 3, 0, 't', 1.5);");
  }
  HistoryApp app;
  LogCapture logs;
};

TEST_F(HostileRows, DeleteAndCleanUpStillRemoveThem) {
  for (std::int64_t id : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(app.history->delete_entry(id));
    EXPECT_EQ(app.count(fmt::format("id = {}", id)), 0);
  }
  EXPECT_TRUE(fs::exists(app.dir / "outside.wav"));
  // A name is read as the clean-up reads it: one stored as a blob is never joined, a text one
  // is even when another cell of its row does not map.
  const fs::path& recordings = app.history->recordings_dir();
  test_support::write_file(recordings / "kept.wav", "RIFF");
  test_support::write_file(recordings / "gone.wav", "RIFF");
  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, title, transcription_text) "
      "VALUES (7, X'6b6570742e776176', 1, 't', 'x'), (8, 'gone.wav', 'soon', 't', 'x');");
  EXPECT_TRUE(app.history->delete_entry(7));
  EXPECT_TRUE(app.history->delete_entry(8));
  EXPECT_EQ(app.count(), 0);
  EXPECT_TRUE(fs::exists(recordings / "kept.wav"));
  EXPECT_FALSE(fs::exists(recordings / "gone.wav"));

  // The same rows through the clean-up: one unreadable name must not stop it for good.
  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
      "transcription_text) VALUES (2, X'2e2e2f6f7574736964652e776176', 1, 0, 't', 'x'),"
      "(3, CAST(X'ff2e776176' AS TEXT), 2, 0, 't', 'x'), (6, '../outside.wav', 3, 0, 't', 'x');");
  app.set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  EXPECT_TRUE(app.history->cleanup_old_entries());
  EXPECT_EQ(app.count(), 0);
  EXPECT_TRUE(fs::exists(app.dir / "outside.wav"));
}

TEST_F(HostileRows, EveryRowThatMapsIsListedAndNoneIsRewritten) {
  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
      "transcription_text, post_processed_text, language) VALUES "
      "(6, X'6e6f72752d362e776176', 6, 0, X'54', X'68ff69', X'6f6b', X'656e'),"
      "(7, 'n.wav', 'soon', 0, 't', 'x', NULL, NULL),"
      "(8, 'm.wav', 8, 0, 't', 'x', NULL, NULL);");
  const auto ids = [](const PaginatedHistory& page) {
    std::vector<std::int64_t> out;
    for (const auto& e : page.entries) out.push_back(e.id);
    return out;
  };
  auto all = app.history->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_THAT(ids(*all), ElementsAre(8, 6, 5, 4, 3, 2, 1));
  const HistoryEntry& blobs = all->entries[1];
  EXPECT_EQ(blobs.file_name, "noru-6.wav");
  EXPECT_EQ(blobs.title, "T");
  EXPECT_EQ(blobs.transcription_text, "h\uFFFDi");
  EXPECT_EQ(blobs.post_processed_text, "ok");
  EXPECT_EQ(blobs.language, "en");
  EXPECT_EQ(all->entries[4].file_name, "\uFFFD.wav");
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("WARN noru_app_lib::managers::history Leaving "
                                               "history entry 7 out of the list: Invalid column "
                                               "type Text"))
                                .Times(1));

  // Pages are full although a row in them is left out, and the left-out row ends no page.
  const struct {
    std::optional<std::int64_t> cursor;
    std::uint64_t limit;
    std::vector<std::int64_t> ids;
    bool has_more;
  } pages[] = {
      {std::nullopt, 2, {8, 6}, true},
      {8, 1, {6}, true},
      {6, 5, {5, 4, 3, 2, 1}, false},
      {2, 0, {}, true},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.limit);
    auto page = app.history->get_history_entries(p.cursor, p.limit).value();
    EXPECT_EQ(ids(page), p.ids);
    EXPECT_EQ(page.has_more, p.has_more);
  }

  // Reading rewrote nothing: each cell keeps its storage class and bytes.
  EXPECT_EQ(app.count("id = 6 AND typeof(file_name) = 'blob' AND file_name = "
                      "X'6e6f72752d362e776176' AND transcription_text = X'68ff69'"),
            1);
  EXPECT_EQ(app.count("id = 7 AND typeof(timestamp) = 'text'"), 1);
  EXPECT_EQ(app.count("id = 2 AND typeof(file_name) = 'blob'"), 1);
}

TEST_F(HostileRows, ExtremeNumbersMapAndAHugeTextRoundTrips) {
  auto one = app.history->get_entry_by_id(1).value();
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->saved);
  EXPECT_EQ(one->timestamp, std::numeric_limits<std::int64_t>::min());
  // A blob name or bad UTF-8 is read lossily; a number stored in a TEXT column became text.
  EXPECT_EQ(app.history->get_entry_by_id(2).value()->file_name, "../outside.wav");
  EXPECT_EQ(app.history->get_entry_by_id(4).value()->transcription_text, "\uFFFD\uFFFD");
  EXPECT_EQ(app.history->get_entry_by_id(5).value()->transcription_text, "1.5");

  app.sql("DELETE FROM transcription_history;");
  app.set_retention(RecordingRetentionPeriod::Never);
  const std::string huge(20'000'000, 'h');
  auto saved = app.history->save_transcription("h.wav", huge, false, {}, {}, {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(app.history->get_entry_by_id(saved->id).value()->transcription_text.size(),
            huge.size());
  // The last id there is: AUTOINCREMENT refuses the next one instead of reusing an id.
  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, title, transcription_text) "
      "VALUES (9223372036854775807, 'm.wav', 0, 't', 'x');");
  auto full = app.history->save_transcription("n.wav", "x", false, {}, {}, {});
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().message, HasSubstr("full"));
}

}  // namespace
}  // namespace noru
