/*
 * Follows a JSON store from opening to the end of its application: what it reads, when a change
 * reaches the disk, what it keeps of a file it cannot use and what a failed save leaves behind.
 * Most tests go through Harness, which ties a temporary folder, a fake clock and an App together.
 * A change is visible in memory at once and is written when the save delay has passed, on an
 * explicit save, or when the application ends. Results are checked through exact file bytes,
 * captured log lines and the count of completed saves.
 */
#include "shell/store.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::LogCapture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::Control;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kName = "settings_store.json";

// A manual-mode application whose data folder is `data_dir` (default: the temporary folder).
class Harness {
 public:
  explicit Harness(std::optional<fs::path> data_dir = std::nullopt,
                   Control::Mode mode = Control::Mode::Manual)
      : control(mode) {
    // The chained calls return a reference to the temporary Builder, which lives until this
    // statement ends, so build() can still take it.
    auto built = control.build(Builder().app_data_dir(data_dir.value_or(dir.path())));
    EXPECT_TRUE(built.has_value());
    app.emplace(std::move(*built));
  }

  // A failed open is recorded without stopping the test and gives a null pointer, which callers
  // here use unchecked.
  std::shared_ptr<Store> open(const fs::path& path = kName) {
    auto store = app->handle().open_store(path);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
    return store ? *store : nullptr;
  }
  // Moving the clock only makes timers due; the pump afterwards runs them, and with them the
  // delayed save.
  void advance(Clock::duration d) {
    control.clock().advance(d);
    control.run_until_idle();
  }
  fs::path file() const { return dir / kName; }
  // Seconds of the fake wall clock, used to predict the name of a backup. The value matches the
  // save's only while the clock has not been advanced since.
  std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               control.clock().wall_now().time_since_epoch())
        .count();
  }

  // The member order matters: destruction goes app, control, dir, so the App's last save still
  // finds its clock and its folder.
  TempDir dir;
  Control control;
  std::optional<App> app;
};

TEST(ShellStore, MissingFileOpensEmptySilentlyAndWritesNothingUntilAChange) {
  LogCapture logs;
  Harness h;
  auto store = h.open();
  EXPECT_EQ(store->get("settings"), std::nullopt);
  h.advance(1s);
  h.app.reset();  // the end of the application saves only what changed
  EXPECT_FALSE(fs::exists(h.file()));
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST(ShellStore, SavedFileIsTheCompactDocumentAndParsesBack) {
  // Declared before the Harness so that the folder outlives the App that saves into it.
  TempDir dir;
  Harness h(dir / "deep" / "er");  // missing folders are created with their parents
  auto store = h.open();
  const json settings = json::parse(R"({"z":[1,-2,0.7,"é\n"],"a":{"b":null,"a":true}})");
  store->set("settings", settings);
  store->set("alpha", 1);
  ASSERT_TRUE(store->save().has_value());

  const std::string text = read_file(dir / "deep" / "er" / kName);
  // Members come out sorted by name at both levels, not in the order they were set: "alpha"
  // precedes "settings", and "a" precedes "z".
  EXPECT_EQ(text, R"({"alpha":1,"settings":{"a":{"a":true,"b":null},"z":[1,-2,0.7,"é\n"]}})");
  auto parsed = noru::json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (json{{"alpha", 1}, {"settings", settings}}));
  // Two changes followed by one save count as one write.
  EXPECT_EQ(h.control.store_writes(*store), 1u);
  EXPECT_FALSE(fs::exists(dir / "deep" / "er" / "settings_store.json.tmp"));
}

TEST(ShellStore, ReadsTheFileWithTheStrictReaderLastDuplicateWinning) {
  Harness h;
  // The spaces around the object are accepted, and of the two "settings" members the later one,
  // {"a":2}, is kept.
  write_file(h.file(), R"( {"settings":{"a":1},"other":[true],"settings":{"a":2}} )");
  auto store = h.open();
  EXPECT_EQ(store->get("settings"), json({{"a", 2}}));
  EXPECT_EQ(store->get("other"), json::array({true}));
  EXPECT_EQ(store->get("absent"), std::nullopt);
}

TEST(ShellStore, DamagedFileOpensEmptyAndIsKeptBeforeTheFirstSave) {
  // Positions count from 1. The truncated text is 34 bytes long and its error stands at the last
  // of them; in the deep one the 128th opening bracket, at column 128, is refused. Each input
  // contains the same marker text, so the log can be searched for leaked content.
  const struct {
    std::string_view name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"not json", "sk-secret-key", "is not a JSON object (expected value at line 1 column 1)"},
      {"truncated", R"({"settings":{"key":"sk-secret-key")",
       "is not a JSON object (EOF while parsing an object at line 1 column 34)"},
      {"an array", R"(["sk-secret-key"])", "is not a JSON object (it holds an array)"},
      {"a string", R"("sk-secret-key")", "is not a JSON object (it holds a string)"},
      {"too deep", std::string(128, '[') + "\"sk-secret-key\"" + std::string(128, ']'),
       "is not a JSON object (recursion limit exceeded at line 1 column 128)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Harness h;
    write_file(h.file(), c.bytes);
    auto store = h.open();
    EXPECT_EQ(store->get("settings"), std::nullopt);
    // Opening alone reports nothing; the warning comes with the save that would replace the
    // damaged file.
    EXPECT_THAT(logs.lines(), IsEmpty());

    store->set("settings", json::object());
    h.advance(kStoreSaveDelay);
    fs::path backup = h.file();
    // The clock has stood still since the save ran, so this gives the same second as the backup's
    // name.
    backup += fmt::format(".bak-{}", h.unix_seconds());
    EXPECT_EQ(read_file(backup), c.bytes);
    EXPECT_EQ(read_file(h.file()), R"({"settings":{}})");
    EXPECT_THAT(logs.lines(), ElementsAre(fmt::format(
                                  "WARN noru::shell::store Store file {} {}; kept a copy at {}",
                                  h.file().string(), c.reason, backup.string())));
    // The warning may say where parsing stopped but must not quote the file, which can hold
    // secrets.
    EXPECT_THAT(logs.lines()[0], Not(HasSubstr("sk-secret")));

    store->set("settings", json::object({{"a", 1}}));  // kept once: later saves only write
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(read_file(backup), c.bytes);
  }
}

TEST(ShellStore, FileWithAMemberTheCallerCannotUseIsKeptOnRequest) {
  LogCapture logs;
  Harness h;
  const std::string bytes = R"({"settings":"sk-secret-key","window":1})";
  write_file(h.file(), bytes);
  auto store = h.open();
  // The file is a valid object, so the store itself sees no damage; only the caller knows that
  // "settings" has the wrong type. The text passed here becomes the middle of the warning, between
  // the path and the backup's name.
  store->keep_file("holds settings that could not be read");
  store->set("settings", json::object());
  h.advance(kStoreSaveDelay);
  fs::path backup = h.file();
  backup += fmt::format(".bak-{}", h.unix_seconds());
  EXPECT_EQ(read_file(backup), bytes);
  // Only the member that was set is replaced; "window" is carried over from the file.
  EXPECT_EQ(read_file(h.file()), R"({"settings":{},"window":1})");
  EXPECT_THAT(logs.lines(),
              ElementsAre(fmt::format("WARN noru::shell::store Store file {} holds settings that "
                                      "could not be read; kept a copy at {}",
                                      h.file().string(), backup.string())));
}

TEST(ShellStore, CopyOfTheSameSecondTakesTheNextFreeName) {
  LogCapture logs;
  Harness h;
  write_file(h.file(), "damaged");
  fs::path taken = h.file();
  // The clock does not move in this test, so the store's first choice of backup name is exactly
  // this one.
  taken += fmt::format(".bak-{}", h.unix_seconds());
  write_file(taken, "an older copy");
  auto store = h.open();
  store->set("settings", 1);
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(read_file(taken), "an older copy");
  fs::path next = taken;
  // The second copy of one second gets "-2" appended, and the older copy keeps its bytes.
  next += "-2";
  EXPECT_EQ(read_file(next), "damaged");
}

TEST(ShellStore, BurstOfChangesEndsInOneWriteAfterTheLast) {
  Harness h;
  auto store = h.open();
  for (int i = 1; i <= 10; ++i) {
    store->set("settings", json{{"volume", i}});
    EXPECT_EQ(store->get("settings"), json({{"volume", i}}));  // the newest, before any write
    // The changes fall at 0, 5, ... 45ms; there is no step after the tenth, so the delay below is
    // measured from the last change.
    if (i < 10) h.advance(5ms);
  }
  EXPECT_EQ(h.control.store_writes(*store), 0u);
  // Had the delay counted from the first change, the write would be due by now, as 45ms have
  // passed on top of this step. No write shows that each change restarts the wait.
  h.advance(kStoreSaveDelay - 1ms);
  EXPECT_EQ(h.control.store_writes(*store), 0u);
  EXPECT_FALSE(fs::exists(h.file()));
  h.advance(1ms);
  EXPECT_EQ(h.control.store_writes(*store), 1u);
  EXPECT_EQ(read_file(h.file()), R"({"settings":{"volume":10}})");
  // With nothing changed since, further time brings no second write.
  h.advance(10s);
  EXPECT_EQ(h.control.store_writes(*store), 1u);
}

TEST(ShellStore, OtherMembersOfTheFileSurviveEverySave) {
  Harness h;
  write_file(h.file(), R"({"window":{"x":3},"settings":{"old":true}})");
  auto store = h.open();
  store->set("settings", json{{"new", 1}});
  h.advance(kStoreSaveDelay);
  store->set("settings", json{{"new", 2}});
  ASSERT_TRUE(store->save().has_value());
  // set() replaces a member as a whole, so "old" is gone rather than merged with "new".
  EXPECT_EQ(read_file(h.file()), R"({"settings":{"new":2},"window":{"x":3}})");
}

TEST(ShellStore, EndOfTheApplicationSavesAChangeMadeJustBefore) {
  const struct {
    std::string_view name;
    std::function<void(Harness&)> end;
  } cases[] = {
      {"run returns",
       [](Harness& h) {
         // Exit is requested before the loop starts, so run() can return instead of waiting for
         // work.
         h.app->handle().exit(0);
         EXPECT_EQ(h.app->run(), 0);
       }},
      {"app destroyed", [](Harness& h) { h.app.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto store = h.open();
    store->set("settings", json{{"a", 1}});
    h.control.clock().advance(10ms);
    h.control.run_runtime();  // not the main thread: App::run starts the loop
    c.end(h);
    // In the first case the App still exists here, which shows that run() saves before returning
    // and does not leave it to the destructor.
    EXPECT_EQ(read_file(h.file()), R"({"settings":{"a":1}})");
    // The test's shared pointer keeps the store alive after the App is gone, so its count can
    // still be read.
    EXPECT_EQ(h.control.store_writes(*store), 1u);
  }
}

TEST(ShellStore, FailedSaveIsLoggedKeepsTheValuesAndALaterSaveSucceeds) {
  const struct {
    std::string_view name;
    std::string_view obstacle;  // a folder (with a file in it) where the store must write
    std::string_view data_dir;  // below the temporary folder
    std::string_view reason;
  } cases[] = {
      {"folder at the temporary file", "data/settings_store.json.tmp", "data",
       "cannot create {dir}/data/settings_store.json.tmp: Is a directory"},
      {"folder at the target", "data/settings_store.json", "data",
       "cannot replace {dir}/data/settings_store.json: Is a directory"},
      {"file at the folder", "data", "data/app",
       "cannot create the folder {dir}/data/app: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Harness h(dir / c.data_dir);
    auto store = h.open();  // opened before the obstacle, as an empty store
    const fs::path obstacle = dir / c.obstacle;
    if (c.obstacle == "data") {
      write_file(obstacle, "a file");
    } else {
      // The file inside keeps the folder from being removed like an empty one, so the obstacle
      // stays in the way.
      write_file(obstacle / "inside", "x");
    }
    LogCapture logs;
    store->set("settings", json{{"a", 1}});
    h.advance(kStoreSaveDelay);

    const fs::path path = dir / c.data_dir / kName;
    std::string reason(c.reason);
    // The temporary folder is known only at run time, so the five characters of "{dir}" in the
    // expected text are replaced by its path.
    reason.replace(reason.find("{dir}"), 5, dir.path().string());
    EXPECT_THAT(logs.lines(),
                ElementsAre(fmt::format("ERROR noru::shell::store Failed to save store {}: {}",
                                        path.string(), reason)));
    EXPECT_EQ(store->get("settings"), json({{"a", 1}}));
    // Failed attempts are not counted as writes, and the value set before them stays readable.
    EXPECT_EQ(h.control.store_writes(*store), 0u);
    auto saved = store->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, ErrorKind::Io);

    fs::remove_all(obstacle);
    EXPECT_EQ(h.control.run_pending_saves(), 1u);  // still pending after the failures
    EXPECT_EQ(read_file(path), R"({"settings":{"a":1}})");
    // The successful save cleared the pending change, so a second pass has nothing to write.
    EXPECT_EQ(h.control.run_pending_saves(), 0u);
  }
}

// `levels` arrays, one inside the other.
json nested_arrays(int levels) {
  // One level is the empty array itself, and each turn of the loop wraps it once more:
  // nested_arrays(3) gives [[[]]].
  json value = json::array();
  for (int i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

TEST(ShellStore, SaveRefusesAFileDeeperThanTheReaderTakes) {
  Harness h;
  write_file(h.file(), R"({"settings":{"a":1}})");
  auto store = h.open();
  LogCapture logs;
  store->set("deep", nested_arrays(127));  // the file's own braces are the 128th level
  h.advance(kStoreSaveDelay);
  EXPECT_THAT(logs.lines(),
              ElementsAre(fmt::format("ERROR noru::shell::store Failed to save store {}: "
                                      "recursion limit exceeded",
                                      h.file().string())));
  // An explicit save fails for the same cause, with InvalidInput rather than the Io of a disk
  // error. The file keeps its old content and the store keeps the deep value.
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(read_file(h.file()), R"({"settings":{"a":1}})");
  EXPECT_EQ(h.control.store_writes(*store), 0u);
  EXPECT_EQ(store->get("deep"), nested_arrays(127));

  // 126 arrays and the file's own braces make 127 levels, the deepest the reader takes. Replacing
  // the value is enough to make the store savable again.
  store->set("deep", nested_arrays(126));
  ASSERT_TRUE(store->save().has_value());
  auto parsed = noru::json::parse(read_file(h.file()));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ((*parsed)["deep"], nested_arrays(126));
}

TEST(ShellStore, OneStorePerResolvedPath) {
  Harness h;
  write_file(h.file(), R"({"settings":1})");
  auto bare = h.open(kName);
  write_file(h.file(), R"({"settings":2})");  // read once: later opens share the first store
  EXPECT_EQ(h.open(h.dir / kName), bare);
  // Resolves to the same file although no folder "sub" was created.
  EXPECT_EQ(h.open(h.dir / "sub" / ".." / kName), bare);
  EXPECT_EQ(bare->get("settings"), json(1));
  EXPECT_EQ(bare->path(), h.dir / kName);
  EXPECT_NE(h.open("other.json"), bare);
}

TEST(ShellStore, RelativePathWithoutADataFolderFailsToOpen) {
  TempDir dir;
  Control control;
  auto app = control.build();  // no data folder given
  ASSERT_TRUE(app.has_value());
  auto store = app->handle().open_store(kName);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, ErrorKind::NotFound);

  control.set_app_data_dir(dir.path());
  EXPECT_TRUE(app->handle().open_store(kName).has_value());
  // The error given for the folder is the one an open reports: Unavailable here, not the default
  // NotFound.
  control.set_app_data_dir(tl::unexpected(Error{ErrorKind::Unavailable, "no roaming folder"}));
  auto other = app->handle().open_store("other.json");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind, ErrorKind::Unavailable);
  EXPECT_TRUE(app->handle().open_store(dir / "other.json").has_value());  // absolute: as is
}

TEST(ShellStore, StoreFromBytesHasNoFileAndNoTimerButCountsItsSaves) {
  LogCapture logs;
  Harness h;
  auto store = h.control.open_store_from_bytes(kName, R"({"settings":{"a":1}})");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(h.open(), *store);  // what the application opens by name
  EXPECT_EQ((*store)->get("settings"), json({{"a", 1}}));

  (*store)->set("settings", json{{"a", 2}});
  // A full second passes without a save because such a store starts no timer; the change stays
  // pending until it is saved explicitly.
  h.advance(1s);
  EXPECT_EQ(h.control.store_writes(**store), 0u);
  EXPECT_EQ(h.control.run_pending_saves(), 1u);
  EXPECT_EQ(h.control.store_writes(**store), 1u);
  EXPECT_EQ(h.control.run_pending_saves(), 0u);

  // Registering the same path again makes a new store, while the first lives on through the test's
  // pointer. The bytes are not a complete JSON object, so the new store starts empty.
  auto damaged = h.control.open_store_from_bytes(kName, "[1, 2");
  ASSERT_TRUE(damaged.has_value());
  EXPECT_NE(*damaged, *store);
  EXPECT_EQ((*damaged)->get("settings"), std::nullopt);
  (*damaged)->set("settings", 1);
  h.app.reset();
  EXPECT_EQ(h.control.store_writes(**damaged), 1u);
  // Neither the saves nor the damaged bytes left anything on disk: without a file there is nothing
  // to write or to back up.
  EXPECT_TRUE(fs::is_empty(h.dir.path()));
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST(ShellStore, ChangesFromManyThreadsAllReachTheFile) {
  Harness h(std::nullopt, Control::Mode::Threaded);
  auto store = h.open();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the store
    // can be captured by reference because all threads are joined before it goes away.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) store->set(fmt::format("k{}-{}", t, i), i);
    });
  }
  for (auto& writer : writers) writer.join();
  // The fake clock stands still, so no timer can save earlier, and all the changes go out in this
  // one write.
  EXPECT_EQ(h.control.run_pending_saves(), 1u);
  auto parsed = noru::json::parse(read_file(h.file()));
  ASSERT_TRUE(parsed.has_value());
  // Four threads with 50 distinct keys each give 200 members; a lost update would make the count
  // smaller.
  EXPECT_EQ(parsed->size(), 200u);
}

}  // namespace
}  // namespace noru::shell
