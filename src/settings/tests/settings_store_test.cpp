/*
 * Drives loading, changing and saving of the settings against a store file in the fixture's own
 * directory, and checks both the record handed back and the bytes on disk. Saving is deferred: a
 * change is visible to the next load at once but reaches the file only when a test advances the
 * clock or runs the pending saves. Most tests therefore prepare a file or make an update, run the
 * saves, and then read the file and any backups beside it. The API key tests also depend on a
 * separate key file, which they remove or replace.
 */
#include "settings/settings_store.h"

#include <functional>
#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "noru_test/log_capture.h"
#include "settings/api_keys.h"
#include "settings/json_form.h"
#include "settings/reading.h"
#include "settings_app.h"
#include "shell/store.h"

namespace noru {
namespace {

using test_support::read_file;
using test_support::write_file;
using ::testing::Contains;
using ::testing::HasSubstr;

// Adds views of the files on disk to the shared app setup. stored() needs a file that exists and
// parses, so pending saves must be run before it is called. backups() matches by prefix because
// the rest of the name varies.
struct Fixture : test_support::SettingsApp {
  std::filesystem::path file() const { return dir / "settings_store.json"; }
  nlohmann::json stored() const { return json::parse(read_file(file())).value(); }
  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("settings_store.json.bak-"))
        found.push_back(entry.path());
    return found;
  }
};

TEST(SettingsStore, AFreshStoreGetsTheDefaultsAfterTheDelay) {
  Fixture f;
  AppSettings loaded = load_or_create_app_settings(*f.handle);
  EXPECT_EQ(loaded, get_default_settings());
  // Loading hands out the defaults without waiting for the disk. The file appears only after the
  // clock has moved and the runtime has run the work that is then due.
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  f.control.clock().advance(std::chrono::milliseconds(100));
  f.control.run_runtime();
  ASSERT_TRUE(std::filesystem::exists(f.file()));
  EXPECT_EQ(settings_from_json(f.stored()["settings"]).value(), loaded);
}

TEST(SettingsStoreDeathTest, AStoreThatCannotOpenEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child process instead of only
  // forking. The fixture is built inside the death statement, so it belongs to the child that is
  // expected to die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fixture f;
        f.control.set_app_data_dir(fail(ErrorKind::NotFound, "unknown path"));
        load_or_create_app_settings(*f.handle);
      },
      "Failed to initialize store");
}

TEST(SettingsStore, ADamagedFileIsKeptAndTheDefaultsTakeOver) {
  Fixture f;
  // Cut off in the middle of the object, so it cannot be parsed. "dark" differs from the default,
  // which lets the last check show that the new file holds the defaults and not values rescued
  // from the fragment.
  write_file(f.file(), R"({"settings": {"theme": "dark", )");
  test_support::LogCapture logs;
  EXPECT_EQ(load_or_create_app_settings(*f.handle), get_default_settings());
  f.control.run_pending_saves();
  std::vector<std::filesystem::path> backups;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
    if (entry.path().filename().string().starts_with("settings_store.json.bak-"))
      backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0]), R"({"settings": {"theme": "dark", )");
  EXPECT_EQ(f.stored()["settings"]["theme"], "light");
}

TEST(SettingsStore, AStoreIsKeptBeforeADroppedFieldIsWrittenOver) {
  // `kept` is true where loading would throw away something the file held, and false where it only
  // fills in or migrates.
  const struct {
    std::string_view name;
    std::function<void(nlohmann::json&)> edit;
    bool kept;
  } cases[] = {
      {"a language of a later version", [](auto& v) { v["selected_language"] = 5; }, true},
      {"a wrong-typed field", [](auto& v) { v["hold_threshold_ms"] = "long"; }, true},
      {"a record that is no object", [](auto& v) { v = "dark"; }, true},
      {"a migration", [](auto& v) { v.erase("overlay_style"); }, false},
      {"missing bindings", [](auto& v) { v["bindings"] = nlohmann::json::object(); }, false},
      {"a repaired provider", [](auto& v) { v["post_process_providers"].erase(0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    nlohmann::json settings = settings_to_json_value(get_default_settings());
    c.edit(settings);
    const std::string bytes = json::to_text(nlohmann::json{{"settings", settings}});
    write_file(f.file(), bytes);
    f.load();
    EXPECT_EQ(f.control.run_pending_saves(), 1u);
    // The file must be rewritten in all the cases. Otherwise a missing backup could simply mean
    // that no save took place.
    EXPECT_NE(read_file(f.file()), bytes);
    const auto backups = f.backups();
    ASSERT_EQ(backups.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(read_file(backups[0]), bytes);
    }
  }
}

TEST(SettingsStore, KeysAreStoredProtectedAndReadBackPlain) {
  Fixture f;
  update_settings(*f.handle,
                  [](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-secret-123"; });
  f.control.run_pending_saves();
  EXPECT_THAT(read_file(f.file()), ::testing::Not(HasSubstr("sk-secret-123")));
  EXPECT_EQ(load_or_create_app_settings(*f.handle).post_process_api_keys.at("openai"),
            "sk-secret-123");
}

TEST(SettingsStore, ARefusedChangeSavesNothing) {
  Fixture f;
  load_or_create_app_settings(*f.handle);
  // Gets the save of the fresh defaults out of the way, so that the count of 0 below speaks for
  // the refused update alone.
  EXPECT_EQ(f.control.run_pending_saves(), 1u);
  Status refused = update_settings(*f.handle, [](AppSettings& s) -> Status {
    // The record is changed before the refusal, so the final check for 60, the default, proves
    // that the change itself is discarded.
    s.paste_delay_ms = 1;
    return fail(ErrorKind::NotFound, "Provider 'x' not found");
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(f.control.run_pending_saves(), 0u);
  EXPECT_EQ(load_or_create_app_settings(*f.handle).paste_delay_ms, 60u);
}

TEST(SettingsStore, AKeyThatCannotBeReadIsWrittenBackUntilItIsSetOrCleared) {
  const struct {
    std::string_view name;
    std::function<void(Fixture&)> lose;  // after the keys were stored
    std::string then;                    // what the user sets the key to in the end
  } cases[] = {
      {"the key file is missing",
       [](Fixture&) { std::filesystem::remove(win32sim::key_file_path()); }, "sk-openai-2"},
      {"a key file of the wrong length",
       [](Fixture&) { write_file(win32sim::key_file_path(), "short"); }, ""},
      {"another key", [](Fixture&) { write_file(win32sim::key_file_path(), std::string(32, 'k')); },
       "sk-openai-2"},
      {"a damaged value",
       [](Fixture& f) {
         nlohmann::json document = f.stored();
         auto& keys = document["settings"]["post_process_api_keys"];
         keys["openai"] = "dpapi:AAAAAAAAAAAAAAAA";
         keys["groq"] = "dpapi:!!!!";
         write_file(f.file(), json::to_text(document));
         // The open store has its own copy in memory, so the edited file must be reloaded before
         // it can take effect.
         ASSERT_TRUE(f.handle->open_store(settings_store_path()).value()->reload());
       },
       ""},
  };
  const auto stored_keys = [](Fixture& f) {
    f.control.run_pending_saves();
    return f.stored()["settings"]["post_process_api_keys"];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    update_settings(*f.handle, [](AppSettings& s) {
      s.post_process_api_keys["openai"] = "sk-openai-1";
      s.post_process_api_keys["groq"] = "gsk-1";
    });
    f.control.run_pending_saves();
    // Must come before `lose`: a key still held in memory would hide what is done to the key file.
    win32sim::forget_keys();
    c.lose(f);
    const nlohmann::json lost = stored_keys(f);

    test_support::LogCapture logs;
    EXPECT_EQ(f.load().post_process_api_keys.at("openai"), "");
    EXPECT_THAT(logs.lines(), Contains(HasSubstr("it reads as empty")));
    // An unrelated change, plus clearing a provider that was given no key, must leave the
    // unreadable texts exactly as they are.
    update_settings(*f.handle, [](AppSettings& s) {
      s.paste_delay_ms = 1;
      s.post_process_api_keys.set_key("anthropic", "");
    });
    EXPECT_EQ(stored_keys(f), lost);

    // Only `openai` is set, to a new key or to "". Either way its stored text must change, while
    // `groq` stays unreadable and untouched.
    update_settings(*f.handle,
                    [&](AppSettings& s) { s.post_process_api_keys.set_key("openai", c.then); });
    const nlohmann::json set = stored_keys(f);
    EXPECT_NE(set["openai"], lost["openai"]);
    EXPECT_EQ(set["groq"], lost["groq"]);
    EXPECT_EQ(f.load().post_process_api_keys.at("openai"), c.then);
  }
}

// The stored text with every API key turned back into plain text.
std::string with_plain_keys(nlohmann::json document) {
  // `key` refers into the by-value copy of the document, so the assignment alters that copy.
  // Comparing plain text keeps the round trip independent of whether protecting a key twice gives
  // the same text.
  for (auto& [id, key] : document["settings"]["post_process_api_keys"].items())
    key = unprotect_api_key(key.get<std::string>());
  return json::to_text(document);
}

TEST(SettingsStore, RoundTripsTheRecordByteForByte) {
  Fixture f;
  // Values that are easily altered on the way: a non-ASCII word, a float with no exact binary form
  // and a nullable field that is set.
  update_settings(*f.handle, [](AppSettings& s) {
    s.post_process_api_keys["groq"] = "gsk-1";
    s.custom_words = {"Noru", "K\u00f6ln"};
    s.audio_feedback_volume = 0.7f;
    s.selected_channel = 2;
  });
  f.control.run_pending_saves();
  const std::string first = with_plain_keys(f.stored());

  AppSettings loaded = f.load();
  write_settings(*f.handle, loaded);
  f.control.run_pending_saves();
  EXPECT_EQ(with_plain_keys(f.stored()), first);
  EXPECT_EQ(f.load(), loaded);
}

TEST(SettingsStore, ConcurrentChangesNeverUndoEachOther) {
  Fixture f;
  constexpr int kRounds = 50;
  // Holds each thread until the other has arrived, so that the two loops overlap.
  std::latch start(2);
  std::thread words([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i)
      update_settings(*f.handle,
                      [&](AppSettings& s) { s.custom_words.push_back(std::to_string(i)); });
  });
  std::thread delays([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i)
      update_settings(*f.handle, [](AppSettings& s) { ++s.paste_delay_ms; });
  });
  words.join();
  delays.join();
  AppSettings settings = load_or_create_app_settings(*f.handle);
  // An update working from a stale copy would lose a word or an increment. All 50 words must be
  // there, and the delay must be 60 + 50 = 110.
  EXPECT_EQ(settings.custom_words.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(settings.paste_delay_ms, 60u + kRounds);
}

}  // namespace
}  // namespace noru
