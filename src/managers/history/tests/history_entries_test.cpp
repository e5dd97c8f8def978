/*
 * Exercises the history's entries: titles, JSON, file name checks, saving, mapping, clean-up,
 * deletion, updates and paging. After a few tests of plain functions, the History fixture runs a
 * manager over a real database and recordings folder, and observes it through row counts, files,
 * captured log lines and emitted events. Rows put in by add_row or raw SQL bypass the save path,
 * so they send no event, start no clean-up and can carry chosen timestamps. The retention setting
 * has to be set before the call it should govern, since saving cleans up as well.
 */
#include <stdlib.h>
#include <time.h>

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
using ::testing::Not;

constexpr std::int64_t kDay = 86'400;
// 2025-01-05 00:00:00 UTC.
constexpr std::int64_t kJan5 = 1'736'035'200;

// Changes the time zone of the whole process, and tzset makes the C library take up the new TZ.
// The destructor unsets TZ instead of restoring an earlier value, so objects that overlap do not
// nest: the newest one sets the zone.
struct LocalZone {
  explicit LocalZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(HistoryTitle, FormatsLocalTimeOrTheSeconds) {
  LocalZone utc("UTC0");
  // Day and hour are padded with a space to two places: 15:07 becomes " 3:07PM". Hour 0 and hour
  // 12 both show as 12, told apart by AM and PM. The large values sit on the limits of the
  // calendar range: 8210298412799 is the last second of year 262143, and one second more falls
  // back to the plain number. The lower limit is tested in the same way.
  const struct {
    std::int64_t timestamp;
    std::string_view title;
  } cases[] = {
      {kJan5 + 15 * 3600 + 7 * 60, "January  5, 2025 -  3:07PM"},
      {kJan5 + 5 * 60, "January  5, 2025 - 12:05AM"},
      {kJan5 + 12 * 3600, "January  5, 2025 - 12:00PM"},
      {1'742'207'400, "March 17, 2025 - 10:30AM"},
      {-30'641'760'000, "January  1, 0999 - 12:00AM"},
      {-62'198'755'200, "January  1, -0001 - 12:00AM"},
      {8'210'298'412'799, "December 31, 262143 - 11:59PM"},
      {8'210'298'412'800, "Recording 8210298412800"},
      {-8'334'601'228'800, "January  1, -262143 - 12:00AM"},
      {-8'334'601'228'801, "Recording -8334601228801"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    EXPECT_EQ(format_entry_title(c.timestamp), c.title);
  }
  // Takes over from `utc`, which is still alive. January is outside daylight saving time here, so
  // 20:07 UTC less five hours gives 15:07, the same title as the first case.
  LocalZone eastern("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(format_entry_title(kJan5 + 20 * 3600 + 7 * 60), "January  5, 2025 -  3:07PM");
}

TEST(HistoryEntryJson, WritesEveryKeyAndThePayloadShapes) {
  HistoryEntry e;
  e.id = 3;
  e.file_name = "noru-1.wav";
  e.timestamp = 10;
  e.title = "T";
  e.transcription_text = "a \"b\"";
  e.language = "en";
  e.language_source = LanguageSource::Model;
  // Unset optionals are written as null and not left out, so a reader finds the same keys in each
  // entry. The comparison is on text, so it fixes the key order as well.
  const std::string entry =
      R"({"id":3,"file_name":"noru-1.wav","timestamp":10,"saved":false,"title":"T",)"
      R"("transcription_text":"a \"b\"","post_processed_text":null,"post_process_prompt":null,)"
      R"("post_process_requested":false,"source_name":null,"language":"en",)"
      R"("language_source":"model"})";
  auto text = [](const HistoryUpdatePayload& p) {
    return json::write_to_text([&](json::Sink& out) { json::write_value(out, p); });
  };
  EXPECT_EQ(text(HistoryUpdatePayload::added(e)), R"({"action":"added","entry":)" + entry + "}");
  EXPECT_EQ(text(HistoryUpdatePayload::updated(e)),
            R"({"action":"updated","entry":)" + entry + "}");
  // A deletion or a toggle carries just the id, while the two payloads above embed the full entry.
  EXPECT_EQ(text(HistoryUpdatePayload::deleted(7)), R"({"action":"deleted","id":7})");
  EXPECT_EQ(text(HistoryUpdatePayload::toggled(7)), R"({"action":"toggled","id":7})");
}

TEST(HistoryFileNames, OnlyPlainNamesAreJoined) {
  // Dots alone do not disqualify a name: "..." and "x..y" are ordinary names, and just "." and
  // ".." are special to the file system.
  for (std::string_view good : {"noru-1.wav", "a", "...", "x..y", "noru-file-1-1.wav.partial"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  // Backslashes and drive prefixes are refused on every platform, so a name's verdict does not
  // depend on where the database is opened.
  for (std::string_view bad :
       {"", ".", "..", "../x", "..\\x", "/etc/passwd", "a/b", "C:x.wav", "c:", "\\\\server\\share"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  // The length is given because a view built from the bare literal would end at the NUL and test
  // "a", which is a good name.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
}

struct History : ::testing::Test {
  HistoryApp app;
  LogCapture logs;
  const HistoryManager& history() { return *app.history; }
  // Reads the application's test clock in whole seconds, the unit of the timestamp column, so a
  // test can compare a saved timestamp for equality.
  std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               app.control.clock().wall_now().time_since_epoch())
        .count();
  }
  // Payloads in the order they were sent, with other events filtered out. They accumulate over a
  // test, so a later count includes the earlier ones.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : app.control.emitted())
      if (e.event == "history-update-payload") out.push_back(e.payload);
    return out;
  }
};

TEST_F(History, SavesADictationAndAnnouncesIt) {
  // Saving also runs the clean-up; Never keeps it from touching the rows this test counts.
  app.set_retention(RecordingRetentionPeriod::Never);
  auto saved = history().save_transcription("noru-1.wav", "hello", true, "Hello.", "Fix it",
                                            SavedLanguage{"en", LanguageSource::Detected});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->timestamp, now());
  EXPECT_EQ(saved->title, format_entry_title(now()));
  auto stored = history().get_entry_by_id(saved->id).value();
  ASSERT_TRUE(stored);
  // The entry handed back has to equal the one read from the table in all compared fields, so a
  // caller need not read it again.
  EXPECT_EQ(*stored, *saved);
  EXPECT_EQ(stored->language_source, LanguageSource::Detected);
  EXPECT_EQ(stored->post_processed_text, "Hello.");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_THAT(events()[0],
              HasSubstr(fmt::format(R"({{"action":"added","entry":{{"id":{},)", saved->id)));
  EXPECT_THAT(logs.lines(), Contains(fmt::format("DEBUG noru_app_lib::managers::history Saved "
                                                 "history entry with id {}",
                                                 saved->id)));

  // A failed transcription; its event cannot be sent, the save still counts.
  app.control.fail_next_emit(Error{ErrorKind::Unavailable, "window gone"});
  auto failed = history().save_transcription("noru-2.wav", "", false, {}, {}, {});
  ASSERT_TRUE(failed);
  EXPECT_GT(failed->id, saved->id);
  // Optionals that were not given are stored as NULL, while the empty transcript stays an empty
  // text. That keeps a failed transcription distinct from absent data.
  EXPECT_EQ(app.count("transcription_text = '' AND post_processed_text IS NULL AND "
                      "post_process_prompt IS NULL AND language IS NULL AND language_source IS "
                      "NULL"),
            1);
  EXPECT_THAT(logs.lines(), Contains("ERROR noru_app_lib::managers::history Failed to emit "
                                     "history-updated event: window gone"));
}

TEST_F(History, MapsRowsStrictlyByStorageClass) {
  // A saved value of 2 reads as true. The language_source names are matched exactly: 'Detected'
  // with a capital and the unknown 'auto' both map to no value instead of failing the row, while
  // 'fallback' is recognized.
  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
      "transcription_text, language_source) VALUES (1, 'a.wav', 1, 2, 't', 'x', 'Detected'),"
      "(2, 'b.wav', 1, 0, 't', 'x', 'auto'), (4, 'd.wav', 1, 0, 't', 'x', 'fallback');");
  auto one = history().get_entry_by_id(1).value();
  EXPECT_TRUE(one->saved);
  EXPECT_EQ(one->language_source, std::nullopt);
  EXPECT_EQ(history().get_entry_by_id(2).value()->language_source, std::nullopt);
  EXPECT_EQ(history().get_entry_by_id(4).value()->language_source, LanguageSource::Fallback);
  // An id without a row is a success that holds nothing, not an error.
  EXPECT_EQ(history().get_entry_by_id(99).value(), std::nullopt);

  // Rows the table's constraints and affinities cannot hold, as a query may still yield them.
  const std::string_view fine =
      "1 AS id, 'a.wav' AS file_name, 1 AS timestamp, 0 AS saved, 't' AS title, 'x' AS "
      "transcription_text, NULL AS post_processed_text, NULL AS post_process_prompt, 0 AS "
      "post_process_requested, NULL AS source_name, NULL AS language";
  // Each query makes its row from literals, so the table's NOT NULL rules and column affinities
  // cannot interfere. Unlike an unknown language_source text, a value of the wrong storage class,
  // or a column that is absent, has to fail.
  const struct {
    std::string_view name;
    std::string sql;
  } bad[] = {
      {"saved NULL",
       "SELECT 1 AS id, 'a.wav' AS file_name, 1 AS timestamp, NULL AS saved, 't' AS "
       "title, 'x' AS transcription_text, NULL AS post_processed_text, NULL AS "
       "post_process_prompt, 0 AS post_process_requested, NULL AS source_name, "
       "NULL AS language, NULL AS language_source"},
      {"language_source an integer", fmt::format("SELECT {}, 5 AS language_source", fine)},
      {"language_source missing", fmt::format("SELECT {}", fine)},
      {"title invalid UTF-8", fmt::format("SELECT {}, NULL AS language_source, CAST(x'ff' AS "
                                          "TEXT) AS title2",
                                          fine)},
  };
  auto db = app.db();
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto row = db.prepare(c.sql).value();
    // Columns can be read once step has reported a row, so this must come before the mapping.
    ASSERT_TRUE(row.step().value());
    // The row's own title is the valid 't', and the bad bytes sit in title2, which the mapper does
    // not look at. The strict text read is therefore tested directly on the statement.
    if (c.name == "title invalid UTF-8") {
      EXPECT_FALSE(row.text("title2"));
      continue;
    }
    EXPECT_FALSE(HistoryManager::map_history_entry(row));
  }
}

TEST_F(History, PreserveLimitKeepsTheNewestUnsavedDictations) {
  app.set_retention(RecordingRetentionPeriod::PreserveLimit, 5);
  std::vector<std::int64_t> dictations;
  // Seven dictations with times 100 to 106 against a limit of 5, so d0 and d1 are the ones to go.
  // The saved rows and those with a source name are older still, yet they neither count towards
  // the limit nor get removed: 12 rows become 10.
  for (int i = 0; i < 7; ++i) dictations.push_back(app.add_row(100 + i, fmt::format("d{}.wav", i)));
  for (int i = 0; i < 3; ++i) app.add_row(10 + i, fmt::format("s{}.wav", i), true);
  for (int i = 0; i < 2; ++i) app.add_row(20 + i, fmt::format("m{}.wav", i), false, true);
  ASSERT_TRUE(history().cleanup_old_entries());
  EXPECT_EQ(app.count(), 10);
  EXPECT_EQ(app.count("file_name IN ('d0.wav', 'd1.wav')"), 0);
  EXPECT_FALSE(std::filesystem::exists(history().recordings_dir() / "d0.wav"));
  EXPECT_TRUE(std::filesystem::exists(history().recordings_dir() / "s0.wav"));
  EXPECT_THAT(logs.lines(), Contains("DEBUG noru_app_lib::managers::history Cleaned up 2 old "
                                     "history entries by count"));

  const std::size_t lines = logs.lines().size();
  ASSERT_TRUE(history().cleanup_old_entries());  // exactly the limit: nothing, silently
  EXPECT_EQ(logs.lines().size(), lines);

  app.set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  auto saved = history().save_transcription("new.wav", "x", false, {}, {}, {});
  ASSERT_TRUE(saved);  // returned with its id, although the clean-up removed it again
  EXPECT_EQ(app.count("saved = 0 AND source_name IS NULL"), 0);
  // With limit 0 the save removes the five remaining dictations and its own new row. What is left
  // is the three saved rows and the two with a source name.
  EXPECT_EQ(app.count(), 5);
}

TEST_F(History, AgeRulesRemoveOnlyWhatIsStrictlyOlder) {
  app.set_retention(RecordingRetentionPeriod::Days3);
  // Exactly three days old, which is not yet strictly older. The test relies on the clock standing
  // still, as one second more would put this row past the limit.
  const std::int64_t at_edge = app.add_row(now() - 3 * kDay, "edge.wav");
  app.add_row(now() - 3 * kDay - 1, "older.wav");
  app.add_row(now() - 30 * kDay, "month.wav");
  app.add_row(now() - 30 * kDay, "kept.wav", true);
  app.set_retention(RecordingRetentionPeriod::Months3);
  ASSERT_TRUE(history().cleanup_old_entries());
  // All four rows survive the three-month rule, so the removals below are due to the shorter
  // period alone.
  EXPECT_EQ(app.count(), 4);
  app.set_retention(RecordingRetentionPeriod::Days3);
  ASSERT_TRUE(history().cleanup_old_entries());
  // The rows one second past the edge and 30 days old are gone. The other 30-day row stays because
  // it is saved.
  EXPECT_EQ(app.count(), 2);
  EXPECT_EQ(app.count(fmt::format("id = {}", at_edge)), 1);
  EXPECT_THAT(logs.lines(), Contains("DEBUG noru_app_lib::managers::history Cleaned up 2 old "
                                     "history entries based on retention period"));
}

TEST_F(History, NeverDoesNotOpenTheDatabase) {
  app.set_retention(RecordingRetentionPeriod::Never);
  app.add_row(1, "a.wav");
  // With a folder in the file's place, an attempt to open the database must fail. Success under
  // Never thus shows that it was not opened, and the failure under Days3 shows that the obstacle
  // works.
  std::filesystem::rename(history().db_path(), app.dir / "moved.db");
  std::filesystem::create_directory(history().db_path());  // a folder where the file goes
  EXPECT_TRUE(history().cleanup_old_entries());
  app.set_retention(RecordingRetentionPeriod::Days3);
  EXPECT_FALSE(history().cleanup_old_entries());
}

TEST_F(History, BatchRemovalCountsOnlyRemovedFiles) {
  const auto first = app.add_row(1, "a.wav");
  const auto blocked = app.add_row(2, "b.wav");
  std::filesystem::remove(history().recordings_dir() / "b.wav");
  std::filesystem::create_directory(history().recordings_dir() / "b.wav");  // cannot be unlinked
  const auto gone = app.add_row(3, "c.wav");
  std::filesystem::remove(history().recordings_dir() / "c.wav");
  test_support::write_file(app.dir / "outside.wav", "RIFF");
  const auto escaping = app.add_row(4, "../outside.wav");
  // One pair for each outcome: a file that is removed, a name that cannot be unlinked, a file that
  // is already gone and a name that leaves the folder. All four rows are deleted, but the result
  // counts just the first.
  auto removed = history().delete_entries_and_files(
      {{first, "a.wav"}, {blocked, "b.wav"}, {gone, "c.wav"}, {escaping, "../outside.wav"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(app.count(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(history().recordings_dir() / "b.wav"));
  EXPECT_TRUE(std::filesystem::exists(app.dir / "outside.wav"));
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("ERROR noru_app_lib::managers::history Failed to "
                                               "delete WAV file b.wav: ")));
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("WARN noru_app_lib::managers::history")));
  // The batch removal announces nothing, in contrast to delete_entry.
  EXPECT_TRUE(events().empty());
}

TEST_F(History, BatchStopsAtTheFirstFailedDelete) {
  const auto a = app.add_row(1, "a.wav");
  const auto b = app.add_row(2, "b.wav");
  const auto c = app.add_row(3, "c.wav");
  // The trigger makes SQLite refuse the second row alone, which puts the failure in the middle of
  // the batch.
  app.sql(
      fmt::format("CREATE TRIGGER refuse BEFORE DELETE ON transcription_history WHEN old.id = "
                  "{} BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                  b));
  auto removed = history().delete_entries_and_files({{a, "a.wav"}, {b, "b.wav"}, {c, "c.wav"}});
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().message, HasSubstr("refused"));
  // The batch is not undone as a whole: a's row and file stay deleted, b fails, and c is not
  // reached. The error takes the place of the count, so the caller does not learn that one file
  // went.
  EXPECT_EQ(app.count(), 2);
  EXPECT_FALSE(std::filesystem::exists(history().recordings_dir() / "a.wav"));
  EXPECT_TRUE(std::filesystem::exists(history().recordings_dir() / "c.wav"));
}

TEST_F(History, DeleteEntryRemovesTheRowBeforeTheRecording) {
  const auto id = app.add_row(1, "a.wav");
  app.sql(
      "CREATE TRIGGER refuse BEFORE DELETE ON transcription_history BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END;");
  // A refused row deletion must leave the recording alone. In the opposite order, this failure
  // would leave a listed entry whose audio is gone.
  EXPECT_FALSE(history().delete_entry(id));
  EXPECT_TRUE(std::filesystem::exists(history().recordings_dir() / "a.wav"));
  EXPECT_TRUE(events().empty());

  app.sql("DROP TRIGGER refuse;");
  ASSERT_TRUE(history().delete_entry(id));
  EXPECT_FALSE(std::filesystem::exists(history().recordings_dir() / "a.wav"));
  ASSERT_TRUE(history().delete_entry(7));  // no row: still announced
  EXPECT_THAT(events(), ElementsAre(fmt::format(R"({{"action":"deleted","id":{}}})", id),
                                    R"({"action":"deleted","id":7})"));

  const auto blocked = app.add_row(2, "b.wav");
  std::filesystem::remove(history().recordings_dir() / "b.wav");
  std::filesystem::create_directory(history().recordings_dir() / "b.wav");
  // Once the row is gone, a recording that cannot be removed is just logged, and the deletion
  // still counts as done.
  ASSERT_TRUE(history().delete_entry(blocked));
  EXPECT_EQ(app.count(), 0);
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("Failed to delete audio file b.wav: ")));
}

TEST_F(History, UpdateReplacesTheTranscriptAndLanguage) {
  auto missing = history().update_transcription(5, "x", {}, {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "History entry 5 not found");
  EXPECT_TRUE(events().empty());

  app.sql(
      "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
      "transcription_text, post_processed_text, language, language_source) VALUES "
      "(1, 'a.wav', 1, 1, 't', 'old', 'pp', 'de', 'selected');");
  // The optionals left empty overwrite 'pp' and 'de' with NULL; they do not mean "keep the old
  // value". The saved flag and the title are not part of the update and stay as they were.
  auto updated =
      history().update_transcription(1, "new", {}, {}, LanguageOutcome{LanguageSource::Model, {}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->transcription_text, "new");
  EXPECT_EQ(updated->post_processed_text, std::nullopt);
  EXPECT_EQ(updated->language, std::nullopt);
  EXPECT_EQ(updated->language_source, LanguageSource::Model);
  EXPECT_TRUE(updated->saved);
  EXPECT_EQ(updated->title, "t");
  // Passing no language outcome clears the source that the previous update had stored.
  updated = history().update_transcription(1, "again", "pp", "prompt", {});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->language_source, std::nullopt);
  // Two successful updates, two events: the attempt on the missing entry added none.
  ASSERT_EQ(events().size(), 2u);
  EXPECT_THAT(events()[1], HasSubstr(R"({"action":"updated","entry":{"id":1,)"));
}

TEST_F(History, ToggleFlipsInOneStatement) {
  const auto id = app.add_row(1, "a.wav");
  EXPECT_EQ(history().toggle_saved_status(id).value(), true);
  EXPECT_EQ(history().toggle_saved_status(id).value(), false);
  EXPECT_EQ(events().size(), 2u);
  const std::size_t lines = logs.lines().size();
  auto missing = history().toggle_saved_status(99);
  ASSERT_FALSE(missing);
  // This is the message of a one-row query without a row. A missing id is thus an error here,
  // while delete_entry accepts one, and it leaves neither an event nor a log line.
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(logs.lines().size(), lines);
}

TEST_F(History, PagesNewestFirst) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(app.add_row(i, fmt::format("{}.wav", i)));
  // The cursor is exclusive: below ids[40] a page of 30 runs from ids[39] to ids[10], and ten
  // older rows remain, so has_more is true. Below ids[10] just ten are left and the page is the
  // last. A limit of 0 returns nothing but still reports that more exist. The cap of 100 applies
  // to a given limit; without one, all 120 rows come back.
  const struct {
    std::string_view name;
    std::optional<std::int64_t> cursor;
    std::optional<std::uint64_t> limit;
    std::size_t size;
    bool has_more;
    std::int64_t first;
  } cases[] = {
      {"limit 0", ids[5], 0, 0, true, 0},
      {"capped at 100", std::nullopt, 500, 100, true, ids[119]},
      {"a page of 30 below a cursor", ids[40], 30, 30, true, ids[39]},
      {"the last page", ids[10], 30, 10, false, ids[9]},
      {"cursor at the smallest id", ids[0], 30, 0, false, 0},
      {"no limit ignores the cursor", ids[0], std::nullopt, 120, false, ids[119]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = history().get_history_entries(c.cursor, c.limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entries.size(), c.size);
    EXPECT_EQ(page->has_more, c.has_more);
    // An empty page has no front entry, so the `first` of 0 in those cases is not compared.
    if (!page->entries.empty()) {
      EXPECT_EQ(page->entries.front().id, c.first);
    }
  }
}

}  // namespace
}  // namespace noru
