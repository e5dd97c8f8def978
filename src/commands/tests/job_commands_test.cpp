/*
 * Sends the job commands through the dispatcher over a real background queue whose worker is never
 * started, so jobs are queued and cancelled but not transcribed. The queue goes into the app's
 * state, where the commands find it, and jobs() reads its effect back from the emitted events.
 */
#include "commands/job_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/decode/decode.h"
#include "command_call.h"
#include "commands/command_table.h"
#include "settings_app.h"
#include "typed_events.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

// The job commands as the web UI calls them, over a queue that runs nothing.
struct JobCommands : ::testing::Test {
  JobCommands() {
    register_command_table(dispatcher);
    test_support::mount_test_typed_events<TranscriptionJob, HistoryUpdatePayload>(*app.handle);
    BackgroundTranscriptionQueueOptions options;
    // Keeps a queued job where it is until the test cancels it, which makes the sequence of events
    // predictable.
    options.start_worker = false;
    queue = BackgroundTranscriptionQueue::create(*app.handle, std::move(options)).value();
    app.handle->manage(queue);
  }
  // The window is part of the call because the permission to run a command depends on it.
  CallAnswer call(std::string name, std::string_view args, std::string window = "main") {
    return test_support::call_command(dispatcher, app.control, *app.handle, std::move(name), args,
                                      std::move(window));
  }
  // Keeps the payloads in the order they were emitted and drops events of other names.
  std::vector<std::string> jobs() const {
    std::vector<std::string> out;
    for (const auto& e : app.control.emitted())
      if (e.event == "transcription-job") out.push_back(e.payload);
    return out;
  }

  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  CommandDispatcher dispatcher;
  std::shared_ptr<BackgroundTranscriptionQueue> queue;
};

TEST_F(JobCommands, OnlyTheMainWindowImportsFiles) {
  const std::string missing = (app.dir / "missing.flac").string();
  const std::string args = fmt::format(R"({{"path":"{}"}})", missing);
  EXPECT_EQ(call("transcribe_file", args, "recording_overlay"),
            test_support::call_failure("Command transcribe_file not allowed by ACL"));
  // The import's own error, word for word.
  auto answer = call("transcribe_file", args);
  ASSERT_FALSE(answer);
  // Decodes the same path directly to get the expected text, so the message isn't spelled out
  // here.
  EXPECT_EQ(answer.error(), decode::decode_audio_file(missing).error().message);
  auto refused = call("transcribe_file", R"({"path":5})");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().get<std::string>(),
              ::testing::StartsWith("invalid args `path` for command `transcribe_file`"));
  EXPECT_TRUE(jobs().empty());
}

TEST_F(JobCommands, RetryAndCancelGoToTheQueue) {
  EXPECT_EQ(call("retry_history_entry_transcription", R"({"id":41})"), CallAnswer("null"));
  EXPECT_EQ(call("retry_history_entry_transcription", R"({"id":41})"), CallAnswer("null"));
  EXPECT_EQ(call("cancel_history_entry_transcription", R"({"id":41})"), CallAnswer("null"));
  EXPECT_EQ(call("cancel_history_entry_transcription", R"({"id":42})"), CallAnswer("null"));
  // Four commands, two events: the second retry of 41 adds no job, and cancelling 42, which was
  // never queued, succeeds silently.
  EXPECT_THAT(jobs(), ElementsAre(R"({"entry_id":41,"status":{"state":"queued"}})",
                                  R"({"entry_id":41,"status":{"state":"finished"}})"));
  EXPECT_FALSE(call("cancel_history_entry_transcription", R"({"id":"41"})"));
}

}  // namespace
}  // namespace noru
