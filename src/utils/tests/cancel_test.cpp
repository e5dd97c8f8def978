// The cancellation over the real managers: the recording, the live session, the engine's run,
// the tray, the overlay, the cancel shortcut and the coordinator, in that order.

#include "utils/utils.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coordinator_inbox.h"
#include "managers/audio/tests/manager_rig.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/log_capture.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut.h"
#include "tone_transcription.h"
#include "tray/tray.h"

namespace noru {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Every service the cancellation reaches, managed in one application.
struct CancelRig {
  // Hands the application each service that the cancellation looks up in managed state, so all of
  // them are in place before a test body runs.
  CancelRig() {
    const shell::AppHandle& app = recorder.handle();
    app.manage(recorder.manager);
    app.manage(inbox.coordinator);
    app.manage(std::make_shared<OverlayState>());
    auto tray = std::make_shared<TrayState>();
    // The hook looks at at_tray when it fires, so a test can set it after the rig is built; while
    // it is empty nothing happens.
    tray->after_snapshot = [this](std::uint64_t) {
      if (at_tray) at_tray();
    };
    app.manage(tray);
    EXPECT_TRUE(app.build_tray(shell::TrayIconOptions{}));
    transcription = test_support::make_tone_transcription(recorder.app, NORU_TEST_WORKER);
    app.manage(transcription);
  }

  // A live session that can receive audio; its messages arrive in `live`.
  void open_live_session() {
    // The sender goes to the transcription manager along with the shared stop flag, while the rig
    // keeps the receiver and its own hold on the flag, so a test can see both ways the session is
    // told to end.
    auto [sender, receiver] = make_channel<LiveMessage>();
    live = std::move(receiver);
    transcription->live_tap().open(LiveSessionDoor{std::move(sender), live_stop});
    transcription->live_streaming().store(true);
  }
  // Takes one message without waiting, so it answers true only when the next one in the channel is
  // Cancel, and a second call looks at the message after it.
  bool live_was_cancelled() {
    auto got = live.try_recv();
    return got.status == RecvStatus::Ready &&
           std::holds_alternative<LiveMessage::Cancel>(got.value->value);
  }
  std::vector<std::string> lines_of(std::string_view target) const {
    std::vector<std::string> out;
    // The spaces around the target keep longer ones out: a line from "noru_app_lib::utils::x" does
    // not match "noru_app_lib::utils".
    const std::string infix = fmt::format(" {} ", target);
    for (const auto& line : log.lines())
      if (line.find(infix) != std::string::npos) out.push_back(line);
    return out;
  }

  // Declaration order matters: the log capture is built first and destroyed last, and the manager
  // and the inbox are both made from the recorder, so they must follow it.
  test_support::LogCapture log;
  audio::testing::ManagerRig recorder{{}, /*with_folders=*/true};
  audio::AudioRecordingManager& manager = recorder.make();
  test_support::CoordinatorInbox inbox{recorder.clock()};
  std::shared_ptr<TranscriptionManager> transcription;
  Receiver<LiveMessage> live;
  std::shared_ptr<std::atomic<bool>> live_stop = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> at_tray;  // runs when the tray is set to idle
};

TEST(CancelCurrentOperation, StopsEverythingThenTellsTheCoordinator) {
  CancelRig rig;
  const shell::AppHandle& app = rig.recorder.handle();
  // Puts every service into its busy state first, so each check below sees a change made by the
  // cancellation.
  cancel_shortcut_armed().store(true);
  change_tray_icon(app, TrayActivity::Recording);
  request_overlay_state(app, "recording");
  rig.recorder.start();
  rig.open_live_session();
  const std::uint64_t generation = rig.transcription->engine().generation();

  bool tray_reached = false;
  // Runs in the middle of the cancellation, at the moment the tray is updated, which makes the
  // order of steps visible and not just the final state.
  rig.at_tray = [&] {
    // The steps before the tray are done, those after it are not.
    tray_reached = true;
    EXPECT_FALSE(cancel_shortcut_armed().load());
    EXPECT_FALSE(rig.manager.is_recording());
    EXPECT_TRUE(rig.live_stop->load());
    EXPECT_FALSE(rig.transcription->live_streaming().load());
    // Exactly one step up, so the cancellation moves the engine to a new generation once.
    EXPECT_EQ(rig.transcription->engine().generation(), generation + 1);
    // The overlay and the coordinator come after the tray, so the overlay is still shown and the
    // inbox still empty.
    EXPECT_TRUE(dictation_overlay_shown(app));
    EXPECT_TRUE(rig.inbox.take().empty());
  };
  cancel_current_operation(app);

  // Without this check, a hook that never ran would let its expectations go unnoticed.
  EXPECT_TRUE(tray_reached);
  EXPECT_EQ(lock_tray_state(app.state<TrayState>())->activity, TrayActivity::Idle);
  EXPECT_FALSE(dictation_overlay_shown(app));
  EXPECT_TRUE(rig.live_was_cancelled());
  EXPECT_EQ(rig.recorder.stop(), std::nullopt);  // the samples are gone
  // The flag tells the coordinator whether a recording was under way; the idle test below gets
  // "cancel false".
  EXPECT_THAT(rig.inbox.take_texts(), ElementsAre("cancel true"));
  EXPECT_THAT(
      rig.lines_of(kUtilsTarget),
      ElementsAre("INFO noru_app_lib::utils Initiating operation cancellation...",
                  "INFO noru_app_lib::utils Operation cancellation completed - returned to idle "
                  "state"));
}

// Cancelling with no recording is not skipped: the tray still leaves Transcribing, and each of the
// two calls raises the generation and sends its own message, hence plus 2 and two entries.
TEST(CancelCurrentOperation, WhileIdleStillReturnsEverythingToIdle) {
  CancelRig rig;
  const shell::AppHandle& app = rig.recorder.handle();
  change_tray_icon(app, TrayActivity::Transcribing);
  const std::uint64_t generation = rig.transcription->engine().generation();
  cancel_current_operation(app);
  cancel_current_operation(app);
  EXPECT_EQ(lock_tray_state(app.state<TrayState>())->activity, TrayActivity::Idle);
  EXPECT_EQ(rig.transcription->engine().generation(), generation + 2);
  EXPECT_THAT(rig.inbox.take_texts(), ElementsAre("cancel false", "cancel false"));
  // With nothing being recorded, the audio manager has nothing to log.
  EXPECT_EQ(rig.lines_of(audio::kAudioManagerTarget).size(), 0u);
}

TEST(CancelCurrentOperation, UnloadsTheModelWhenItIsKeptOnlyForUse) {
  CancelRig rig;
  const shell::AppHandle& app = rig.recorder.handle();
  // Under this setting a model is not kept between uses, so a cancellation has to release it as
  // well.
  update_settings(app,
                  [](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  // Must succeed, or the check for an unloaded model would pass without any unloading.
  ASSERT_TRUE(rig.transcription->load_model("tone", std::nullopt));
  cancel_current_operation(app);
  EXPECT_FALSE(rig.transcription->loaded_model_info());
  EXPECT_THAT(rig.lines_of("noru_app_lib::managers::transcription"),
              Contains("INFO noru_app_lib::managers::transcription Immediately unloading model "
                       "after cancellation"));
}

}  // namespace
}  // namespace noru
