/*
 * Calls the history commands by name with JSON argument texts and checks the answers against a
 * real HistoryManager and the stored settings. The fixture registers the command table, mounts the
 * history event and puts the manager into the app's state, where the commands find it. Tests save
 * rows directly through the manager, send a command through call(), then look at the rows, the
 * settings or the emitted events. The job queue is left out of the fixture, so a test that needs
 * one adds it.
 */
#include "commands/history_commands.h"

#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "managers/transcription_jobs/job_queue.h"
#include "settings_app.h"
#include "typed_events.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

// Notes the ids it is asked to cancel and does nothing else, so a test can compare them as a list.
struct RecordingQueue : TranscriptionJobQueue {
  void cancel_entry(std::int64_t id) override { cancelled.push_back(id); }
  std::vector<std::int64_t> cancelled;
};

// The registered history commands, called as the web UI calls them.
struct HistoryCommands : ::testing::Test {
  HistoryCommands() {
    register_command_table(dispatcher);
    test_support::mount_test_typed_events<HistoryUpdatePayload>(*app.handle);
    // Shared between the fixture and the app, so the tests look at the same manager the commands
    // change.
    history = std::make_shared<HistoryManager>(HistoryManager::open(*app.handle).value());
    app.handle->manage(history);
  }
  CallAnswer call(std::string name, std::string_view args) {
    return test_support::call_command(dispatcher, app.control, *app.handle, std::move(name), args);
  }
  static CallAnswer failure(std::string_view text) { return test_support::call_failure(text); }
  // Only the name varies. The id it returns is what the commands take as "id" or "cursor".
  std::int64_t save(std::string_view name) {
    return history->save_transcription(std::string(name), "x", false, {}, {}, {}).value().id;
  }

  // Declared first, so it is built before the dispatcher and the history and destroyed after them.
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  CommandDispatcher dispatcher;
  std::shared_ptr<HistoryManager> history;
};

TEST_F(HistoryCommands, PagesAndRefusesBadArguments) {
  const auto first = save("a.wav");
  save("b.wav");
  auto page = call("get_history_entries", R"({"limit":1})");
  ASSERT_TRUE(page);
  const auto doc = json::parse(*page).value();
  EXPECT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["has_more"], true);
  // The cursor is exclusive and leads to older rows: starting from the oldest one leaves an empty
  // page, though b.wav is newer. The doubled braces are how fmt writes a single one.
  EXPECT_EQ(call("get_history_entries", fmt::format(R"({{"cursor":{},"limit":30}})", first)),
            CallAnswer(R"({"entries":[],"has_more":false})"));
  // Both are valid JSON numbers, so it is the conversion to the limit's type that refuses them.
  for (std::string_view bad : {R"({"limit":-1})", R"({"limit":1.5})"}) {
    auto refused = call("get_history_entries", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_THAT(refused.error().get<std::string>(),
                ::testing::StartsWith("invalid args `limit` for command `get_history_entries`"));
  }
  // A number in quotes isn't converted, even when its text would be a valid id.
  EXPECT_FALSE(call("toggle_history_entry_saved", R"({"id":"1"})"));
}

TEST_F(HistoryCommands, DeleteCancelsTheEntrysJobFirst) {
  // No queue is managed yet, and the delete must succeed all the same.
  const auto id = save("a.wav");
  EXPECT_EQ(call("delete_history_entry", fmt::format(R"({{"id":{}}})", id)), CallAnswer("null"));

  auto queue = std::make_shared<RecordingQueue>();
  // The template argument files the queue under its interface, not as a RecordingQueue, which is
  // the type it would otherwise be deduced as.
  app.handle->manage<TranscriptionJobQueue>(queue);
  const auto second = save("b.wav");
  EXPECT_EQ(call("delete_history_entry", fmt::format(R"({{"id":{}}})", second)),
            CallAnswer("null"));
  EXPECT_THAT(queue->cancelled, ElementsAre(second));
  // A row that is gone is a successful lookup with no value, not an error.
  EXPECT_EQ(history->get_entry_by_id(second).value(), std::nullopt);
}

TEST_F(HistoryCommands, ToggleAndAudioPath) {
  const auto id = save("a.wav");
  EXPECT_EQ(call("toggle_history_entry_saved", fmt::format(R"({{"id":{}}})", id)),
            CallAnswer("null"));
  EXPECT_TRUE(history->get_entry_by_id(id).value()->saved);
  // Toggling an unknown id is an error, whereas deleting one succeeds, as the table of hostile
  // arguments below shows.
  EXPECT_EQ(call("toggle_history_entry_saved", R"({"id":999})"), failure("Query returned no rows"));

  // The file needn't exist: the answer is simply its path in the recordings folder. The expected
  // text goes through the JSON writer so that a path with backslashes is escaped alike.
  EXPECT_EQ(call("get_audio_file_path", R"({"fileName":"missing.wav"})"),
            CallAnswer(json::write_to_text([&](json::Sink& out) {
              out.string((app.dir / "recordings" / "missing.wav").string());
            })));
  // The second name passes two layers of escaping: four backslashes here are two in the JSON text
  // and one in the file name.
  for (std::string_view bad : {"../x.wav", "..\\\\x.wav", "/tmp/x.wav", "", ".."}) {
    EXPECT_EQ(call("get_audio_file_path", fmt::format(R"({{"fileName":"{}"}})", bad)),
              failure("Invalid file path"))
        << bad;
  }
}

TEST_F(HistoryCommands, SettingsCommandsStoreThenCleanUp) {
  for (int i = 0; i < 3; ++i) save(fmt::format("{}.wav", i));
  EXPECT_EQ(call("update_recording_retention_period", R"({"period":"days_3"})"),
            failure("Invalid retention period: days_3"));
  // A refused period must leave the stored one as it was.
  EXPECT_EQ(app.load().recording_retention_period, RecordingRetentionPeriod::PreserveLimit);
  EXPECT_EQ(call("update_recording_retention_period", R"({"period":"never"})"), CallAnswer("null"));
  EXPECT_EQ(app.load().recording_retention_period, RecordingRetentionPeriod::Never);

  // Remembers how many events there were, so that only those of the next two commands are
  // examined.
  const std::size_t before = app.control.emitted().size();
  EXPECT_EQ(call("update_recording_retention_period", R"({"period":"preserve_limit"})"),
            CallAnswer("null"));
  EXPECT_EQ(call("update_history_limit", R"({"limit":0})"), CallAnswer("null"));
  EXPECT_EQ(app.load().history_limit, 0u);
  // With preserve_limit in force, a limit of 0 removes all three saved rows.
  EXPECT_TRUE(history->get_history_entries(std::nullopt, std::nullopt)->entries.empty());
  for (const auto& e : app.emitted_since(before)) EXPECT_NE(e.event, "settings-changed");
}

TEST_F(HistoryCommands, HostileArgumentsAreRefusedOrHarmless) {
  const auto id = save("a.wav");
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const std::string huge_name(1'000'000, 'n');
  const struct {
    std::string_view command;
    std::string args;
    bool answered;  // true: a success answer
  } cases[] = {
      {"get_history_entries", R"({"cursor":-9223372036854775808,"limit":30})", true},
      {"get_history_entries", R"({"cursor":9223372036854775808,"limit":30})", false},
      {"get_history_entries", R"({"cursor":1e300,"limit":30})", false},
      {"get_history_entries", R"({"cursor":"1","limit":30})", false},
      {"get_history_entries", R"({"limit":18446744073709551615})", true},
      {"get_history_entries", R"({"limit":18446744073709551616})", false},
      {"get_history_entries", R"({"limit":1e400})", false},
      {"get_history_entries", R"({"limit":0})", true},
      {"get_history_entries", R"({"limit":null})", true},
      {"get_history_entries", R"({"limit":)" + deep + "}", false},
      {"toggle_history_entry_saved", R"({"id":-1})", false},
      {"toggle_history_entry_saved", R"({"id":true})", false},
      {"toggle_history_entry_saved", R"({"id":null})", false},
      {"toggle_history_entry_saved", R"({"id":[1]})", false},
      {"toggle_history_entry_saved", R"({})", false},
      {"delete_history_entry", R"({"id":9223372036854775807})", true},
      {"delete_history_entry", R"({"id":1.0e1})", false},
      {"delete_history_entry", R"({"id":{"id":1}})", false},
      {"get_audio_file_path", R"({"fileName":"a\u0000b"})", false},
      {"get_audio_file_path", R"({"fileName":"\u002e\u002e"})", false},
      {"get_audio_file_path", R"({"fileName":7})", false},
      {"get_audio_file_path", R"({"fileName":")" + huge_name + R"("})", true},
      {"update_recording_retention_period", R"({"period":"NEVER"})", false},
      {"update_recording_retention_period", R"({"period":["never"]})", false},
      {"update_history_limit", R"({"limit":-5})", false},
      {"update_history_limit", R"({"limit":"5"})", false},
      {"update_history_limit", R"({"limit":18446744073709551615})", true},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, as some arguments run to thousands or a million.
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args.substr(0, 80)));
    // What the reader refuses never reaches a command.
    if (!json::parse(c.args)) {
      // Such a row must expect a refusal, so a reader that turns down arguments it should take
      // fails here.
      EXPECT_FALSE(c.answered);
      continue;
    }
    EXPECT_EQ(call(std::string(c.command), c.args).has_value(), c.answered);
  }
  // The saved row must have survived the whole table, the delete that was answered included.
  EXPECT_TRUE(history->get_entry_by_id(id).value());
  EXPECT_EQ(app.load().recording_retention_period, RecordingRetentionPeriod::PreserveLimit);
}

}  // namespace
}  // namespace noru
