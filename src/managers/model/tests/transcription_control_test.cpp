/*
 * Checks the loading flag on its own, then the manager interface through a fake. The flag test
 * takes a guard, moves it and lets it die while a second thread waits. The interface test
 * registers the fake with an app and calls it as a model command would, keeping the fake's own
 * pointer to script a failure and read back the loads.
 */
#include "managers/model/transcription_control.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_transcription.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

TEST(LoadingFlag, OneLoadAtATimeAndTheGuardWakesWaiters) {
  auto flag = std::make_shared<LoadingFlag>();
  std::optional<LoadingGuard> first = LoadingFlag::try_begin(flag);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(flag->is_loading());
  EXPECT_FALSE(LoadingFlag::try_begin(flag).has_value());

  std::stop_source stopped;
  // Stop is requested before the wait, so the wait returns at once, with false because the flag is
  // still set.
  stopped.request_stop();
  EXPECT_FALSE(flag->wait_while_loading(stopped.get_token()));

  std::optional<bool> woke;
  // An empty token can never end the wait, so only the falling flag does. The result is true
  // whether the thread begins waiting before or after the guard dies.
  std::thread waiter([&] { woke = flag->wait_while_loading({}); });
  {
    LoadingGuard moved = std::move(*first);
    first.reset();  // the moved-from guard clears nothing
    EXPECT_TRUE(flag->is_loading());
  }
  // The join also makes it safe to read `woke`, which the other thread writes.
  waiter.join();
  EXPECT_EQ(woke, true);
  EXPECT_FALSE(flag->is_loading());
  EXPECT_TRUE(LoadingFlag::try_begin(flag).has_value());
}

TEST(TranscriptionControl, TheFakeIsFoundUnderTheInterfaceAndAnswersAsScripted) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  EXPECT_EQ(app.handle().try_state<TranscriptionControl>(), nullptr);
  auto fake = std::make_shared<test_support::FakeTranscription>();
  ASSERT_TRUE(app.handle().manage<TranscriptionControl>(fake));
  TranscriptionControl& manager = app.handle().state<TranscriptionControl>();

  fake->answer_next_load(fail(ErrorKind::Io, "the transcription engine has stopped"));
  auto failed = manager.load_model("a", std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the transcription engine has stopped");
  EXPECT_EQ(manager.get_current_model(), std::nullopt);
  EXPECT_TRUE(manager.load_model("b", 2u).has_value());
  EXPECT_EQ(manager.get_current_model(), "b");
  manager.unload_model_timed();
  EXPECT_EQ(manager.get_current_model(), std::nullopt);
  // The load that failed is recorded as well as the one that succeeded.
  EXPECT_EQ(fake->loads(),
            (std::vector<test_support::FakeTranscription::Load>{{"a", std::nullopt}, {"b", 2u}}));

  std::optional<LoadingGuard> guard = manager.begin_loading();
  EXPECT_TRUE(guard.has_value());
  EXPECT_FALSE(manager.begin_loading().has_value());
  guard.reset();
  EXPECT_FALSE(fake->loading_flag().is_loading());
}

}  // namespace
}  // namespace noru
