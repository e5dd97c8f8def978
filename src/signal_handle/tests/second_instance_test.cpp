// The second-instance hand-over: which one action each command line takes.

#include "signal_handle/second_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coordinator_inbox.h"
#include "noru_test/log_capture.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

using noru::test_support::CoordinatorInbox;
using noru::test_support::LogCapture;
using ::testing::ElementsAre;

// The test app has no windows, so showing the main window ends in this error, which serves as
// proof that it was attempted.
constexpr std::string_view kShown = "ERROR noru_app_lib Main window not found. Webview labels: []";
// The first of the two lines a cancellation logs; the table test spells out the second.
constexpr std::string_view kCancelled =
    "INFO noru_app_lib::utils Initiating operation cancellation...";

// An app with a coordinator whose inputs can be read back. Member order matters: the inbox takes
// its clock from control, and app is declared last so that it is destroyed first.
struct HandOverApp {
  explicit HandOverApp(bool with_coordinator = true, bool is_channel_open = true) {
    shell::Builder builder;
    // Left out, the handler's try_state finds no coordinator.
    if (with_coordinator) builder.manage(inbox.coordinator);
    // The coordinator stays managed but can no longer deliver, a different failure from having
    // none.
    if (!is_channel_open) inbox.close();
    app.emplace(control.build(builder).value());
  }

  shell::testing::Control control;
  CoordinatorInbox inbox{control.clock()};
  std::optional<shell::App> app;
};

// The cases cover flag position, precedence when several flags are given, and near misses such as
// a capital letter, a single dash, "=1" or a trailing space, which must all fall through to
// showing the window.
TEST(SecondInstance, TakesExactlyTheOneActionItsArgumentsAskFor) {
  enum class Action { Show, Transcribe, PostProcess, Cancel };
  const struct {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{}, Action::Show},
      {{"noru"}, Action::Show},
      {{"noru", "--toggle-transcription"}, Action::Transcribe},
      {{"--toggle-transcription", "noru"}, Action::Transcribe},
      {{"noru", "--toggle-post-process"}, Action::PostProcess},
      {{"noru", "--cancel"}, Action::Cancel},
      {{"noru", "--toggle-post-process", "--toggle-transcription"}, Action::Transcribe},
      {{"noru", "--toggle-transcription", "--toggle-post-process"}, Action::Transcribe},
      {{"noru", "--cancel", "--toggle-post-process"}, Action::PostProcess},
      {{"noru", "--cancel", "--toggle-transcription"}, Action::Transcribe},
      {{"noru", "--Toggle-transcription"}, Action::Show},
      {{"noru", "-toggle-transcription"}, Action::Show},
      {{"noru", "--toggle-transcription=1"}, Action::Show},
      {{"noru", "--cancel "}, Action::Show},
      {{"noru", "--start-hidden"}, Action::Show},
      {{"noru", "--no-tray", "--debug"}, Action::Show},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // A new app for each case, so no input from an earlier case can be counted.
    HandOverApp h;
    // Starts after the app is built, so the expected lines are those of the hand-over alone.
    LogCapture log;
    handle_second_instance(h.app->handle(), c.args, "/ignored");

    // Both lists start empty and both are compared, so each case also proves that nothing else
    // happened: a Transcribe case expects one binding and no log line.
    std::vector<std::string> expected_log;
    std::vector<std::string> expected_bindings;
    switch (c.action) {
      case Action::Show: expected_log = {std::string(kShown)}; break;
      case Action::Cancel:
        expected_log = {
            std::string(kCancelled),
            "INFO noru_app_lib::utils Operation cancellation completed - returned to idle state"};
        break;
      case Action::Transcribe: expected_bindings = {"transcribe"}; break;
      case Action::PostProcess: expected_bindings = {"transcribe_with_post_process"}; break;
    }
    EXPECT_EQ(log.lines(), expected_log);
    std::vector<std::string> bindings;
    for (const auto& input : h.inbox.take_inputs()) bindings.push_back(input.binding_id);
    EXPECT_EQ(bindings, expected_bindings);
  }
}

TEST(SecondInstance, APressIsACommandLineToggle) {
  HandOverApp h;
  // Moves the clock off its starting point, so the time expected below shows that the input is
  // stamped when it is sent.
  h.control.clock().advance(std::chrono::seconds(7));
  handle_second_instance(h.app->handle(), {"noru", "--toggle-post-process"}, "/");
  EXPECT_THAT(
      h.inbox.take_inputs(),
      ElementsAre(ShortcutInput{"transcribe_with_post_process", "CLI", std::chrono::milliseconds(0),
                                h.control.clock().now(), true, true, ShortcutActivation::Toggle}));
}

// The exact match on the log also shows that the main window isn't opened as a substitute.
TEST(SecondInstance, APressWithoutCoordinatorOnlyWarns) {
  HandOverApp h(/*with_coordinator=*/false);
  LogCapture log;
  handle_second_instance(h.app->handle(), {"noru", "--toggle-transcription"}, "/");
  EXPECT_THAT(
      log.lines(),
      ElementsAre("WARN noru_app_lib::signal_handle TranscriptionCoordinator not initialized"));
}

// The coordinator is found, so the warning comes from its own log target and not from the signal
// handler's.
TEST(SecondInstance, APressIntoAClosedChannelIsLost) {
  HandOverApp h(/*with_coordinator=*/true, /*is_channel_open=*/false);
  LogCapture log;
  handle_second_instance(h.app->handle(), {"noru", "--toggle-transcription"}, "/");
  EXPECT_THAT(log.lines(), ElementsAre("WARN noru_app_lib::transcription_coordinator Transcription "
                                       "coordinator channel closed"));
}

}  // namespace
}  // namespace noru
