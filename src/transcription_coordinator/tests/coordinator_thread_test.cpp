// The coordinator's channel and thread on a fake clock, and the session guard.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coordinator_inbox.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "shell/testing/control.h"
#include "tone_transcription.h"
#include "transcription_coordinator/session_guard.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "typed_events.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
using test_support::CoordinatorInbox;
using test_support::eventually;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected once for each message sent after the receiving end has gone.
constexpr std::string_view kClosed =
    "WARN noru_app_lib::transcription_coordinator Transcription coordinator channel closed";

TEST(CoordinatorChannel, SendsInOrderAndLosesWhatComesAfterTheThreadEnded) {
  test_support::LogCapture log;
  shell::testing::Control control;
  CoordinatorInbox inbox(control.clock());
  const TranscriptionCoordinator& coordinator = *inbox.coordinator;
  coordinator.send_input("transcribe", "ctrl+space", true, ShortcutActivation::HoldOrToggle, 500ms,
                         false);
  coordinator.notify_cancel(true);
  coordinator.notify_processing_finished();
  // Taking the texts also empties the inbox, so later checks see only what was sent since.
  EXPECT_THAT(inbox.take_texts(), ElementsAre("input transcribe press", "cancel true", "finished"));

  // From here on messages are lost. The three calls still return normally and leave one warning
  // each, so callers need not know whether the thread is alive.
  inbox.close();
  coordinator.send_input("transcribe", "ctrl+space", false, ShortcutActivation::Toggle, 0ms, false);
  coordinator.notify_cancel(false);
  coordinator.notify_processing_finished();
  EXPECT_THAT(log.lines(), ElementsAre(kClosed, kClosed, kClosed));
}

// An action that notes its calls, for a test thread to wait on.
class NotingAction final : public ShortcutAction {
 public:
  // Called on the coordinator's thread while the test polls calls(), hence the mutex around the
  // list.
  void start(const shell::AppHandle&, std::string_view binding_id, std::string_view) override {
    note(fmt::format("start {}", binding_id));
  }
  void stop(const shell::AppHandle&, std::string_view binding_id, std::string_view) override {
    note(fmt::format("stop {}", binding_id));
  }
  // Returns a copy made under the lock, so the caller can look at it while the other thread goes
  // on adding.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(CoordinatorThread, WaitsForTheHeldBackReleaseOnTheClockAndEndsWithTheLastSender) {
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  test_support::mount_test_typed_events<RecordingStateEvent>(app.handle());
  auto action = std::make_shared<NotingAction>();
  // The services only point at this map, so it has to live until the thread has been joined.
  const ActionMap actions{{"transcribe", action}};
  CoordinatorServices services;
  services.actions = &actions;
  // Always reports a running recorder, so the press counts as a successful start and the later
  // release has a recording to stop.
  services.is_recording = [] { return std::optional<bool>(true); };

  auto [sender, receiver] = make_channel<CoordinatorMessage>();
  // Optional so that the test can destroy the coordinator, and with it the sender, before the
  // join.
  std::optional<TranscriptionCoordinator> coordinator;
  coordinator.emplace(control.clock(), std::move(sender));
  std::thread thread(run_transcription_coordinator, std::move(receiver), app.handle(),
                     std::move(services));

  coordinator->send_input("transcribe", "ctrl+space", true, ShortcutActivation::PushToTalk, 0ms,
                          false);
  // Polls because the thread takes the press in its own time. Once the start is noted, moving the
  // clock cannot interfere with it.
  ASSERT_TRUE(eventually([&] { return action->calls().size() == 1; }));
  control.clock().advance(2s);
  coordinator->send_input("transcribe", "ctrl+space", false, ShortcutActivation::PushToTalk, 0ms,
                          false);
  // Held back: the thread now waits on the clock for the release's deadline.
  control.clock().wait_for_waiters(1);
  // Stops 1 ms before the deadline, where no stop may have happened yet; the last millisecond
  // below reaches it exactly. The wait for a waiter is needed first, since otherwise this check
  // could pass merely because the thread had not got to the release.
  control.clock().advance(RELEASE_DEBOUNCE - 1ms);
  EXPECT_THAT(action->calls(), ElementsAre("start transcribe"));
  control.clock().advance(1ms);
  ASSERT_TRUE(eventually([&] { return action->calls().size() == 2; }));
  EXPECT_THAT(action->calls(), ElementsAre("start transcribe", "stop transcribe"));

  // Drops the last sender, which ends the thread's loop. Joining before this would block forever.
  coordinator.reset();
  thread.join();
  std::vector<std::string> sent;
  // Read after the join, when the thread can no longer emit anything.
  for (const auto& e : control.emitted()) sent.push_back(e.payload);
  EXPECT_THAT(sent, ElementsAre(R"({"phase":"started"})", R"({"phase":"stopped"})"));
  EXPECT_THAT(log.lines(), Contains("DEBUG noru_app_lib::transcription_coordinator Transcription "
                                    "coordinator exited"));
}

TEST(CoordinatorThread, UsesTheProcessWideActionMap) {
  // ACTION_MAP's "test" only logs: the coordinator runs its start and, with no recorder to say
  // a recording began, stays idle.
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  auto [sender, receiver] = make_channel<CoordinatorMessage>();
  // This entry takes no services, unlike run_transcription_coordinator above, so the actions come
  // from the process-wide map.
  std::thread thread(TranscriptionCoordinator::run, std::move(receiver), app.handle());
  {
    // Lives in its own block so that the channel closes before the join. The input sent below is
    // still handled before the thread exits, as the log order shows.
    const TranscriptionCoordinator coordinator(control.clock(), std::move(sender));
    coordinator.send_input("test", "CLI", true, ShortcutActivation::Toggle, 0ms, true);
  }
  thread.join();
  EXPECT_THAT(
      log.lines(),
      ElementsAre("INFO noru_app_lib::actions Shortcut ID 'test': Started - CLI (App: Noru)",
                  "DEBUG noru_app_lib::transcription_coordinator Start for 'test' did not "
                  "begin recording; staying idle",
                  "DEBUG noru_app_lib::transcription_coordinator Transcription "
                  "coordinator exited"));
  // A phase event follows a recording that really began, so a start that only logs sends none.
  EXPECT_THAT(control.emitted(), IsEmpty());
}

TEST(TranscriptionSessionGuard, EndsTheSessionOnceWhereverItWasMoved) {
  test_support::LogCapture log;
  shell::testing::Control control;
  CoordinatorInbox inbox(control.clock());
  shell::Builder builder;
  // Registered with the app because the guard looks the coordinator up there when it ends.
  builder.manage(inbox.coordinator);
  shell::App app = control.build(builder).value();

  {
    TranscriptionSessionGuard guard(app.handle());
    TranscriptionSessionGuard moved(std::move(guard));
    // Moving a guard ends nothing. At the end of the block both destructors run, but only the one
    // that still holds the app sends finished.
    EXPECT_THAT(inbox.take_texts(), IsEmpty());
  }
  EXPECT_THAT(inbox.take_texts(), ElementsAre("finished"));

  {
    TranscriptionSessionGuard first(app.handle());
    TranscriptionSessionGuard second(app.handle());
    first = std::move(second);  // the first session ends here
    EXPECT_THAT(inbox.take_texts(), ElementsAre("finished"));
  }
  // Comes from first, which took over the other session; second was emptied by the move.
  EXPECT_THAT(inbox.take_texts(), ElementsAre("finished"));
  EXPECT_THAT(log.lines(), IsEmpty());

  // The destructor still sends its message when the channel is closed, and the loss shows only as
  // a warning.
  inbox.close();
  { TranscriptionSessionGuard guard(app.handle()); }
  EXPECT_THAT(log.lines(), ElementsAre(kClosed));
}

// Neither the transcription manager nor the coordinator is registered, so both lookups in end()
// find nothing and are skipped.
TEST(TranscriptionSessionGuard, WithoutCoordinatorDoesNothing) {
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  { TranscriptionSessionGuard guard(app.handle()); }
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(TranscriptionSessionGuard, UnloadsTheModelWhenItIsKeptOnlyForUse) {
  test_support::LogCapture log;
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, /*with_folders=*/true};
  CoordinatorInbox inbox(app.control.clock());
  app.handle->manage(inbox.coordinator);
  auto transcription = test_support::make_tone_transcription(app, NORU_TEST_WORKER);
  app.handle->manage(transcription);
  update_settings(*app.handle,
                  [](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  // The load must succeed first, or the empty model info below would prove nothing about the
  // unload.
  ASSERT_TRUE(transcription->load_model("tone", std::nullopt));

  { TranscriptionSessionGuard guard(*app.handle); }
  // Checked without polling: the unload is complete when the guard's destructor returns.
  EXPECT_FALSE(transcription->loaded_model_info());
  EXPECT_THAT(log.lines(), Contains("INFO noru_app_lib::managers::transcription Immediately "
                                    "unloading model after transcription session"));
  // The unload does not replace the notice, so the coordinator is still told once.
  EXPECT_THAT(inbox.take_texts(), ElementsAre("finished"));
}

}  // namespace
}  // namespace noru
