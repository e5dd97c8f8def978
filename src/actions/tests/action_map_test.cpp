// The action map and the two small actions.

#include "actions/action_map.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/action_hooks.h"
#include "actions/transcribe_action.h"
#include "noru_test/log_capture.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

// Both transcribe bindings share one action type and differ only in their post_process flag, so
// the table checks type and flag apart. The lookup neither folds case nor trims: "Transcribe" and
// "transcribe " with a trailing space must find none of the three types.
TEST(ActionMap, FindsTheFourBindingsByTheirExactId) {
  const struct {
    std::string_view id;
    const char* kind;  // the action's type, or "" for none
    bool post_process = false;
  } cases[] = {
      {"transcribe", "transcribe", false},
      {"transcribe_with_post_process", "transcribe", true},
      {"cancel", "cancel"},
      {"test", "test"},
      {"Transcribe", ""},
      {"transcribe ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto action = find_action(ACTION_MAP(), c.id);
    // A dynamic_cast of a null pointer gives null, so an id that finds no action falls through to
    // "" here instead of crashing.
    const std::string_view kind = dynamic_cast<TranscribeAction*>(action.get()) ? "transcribe"
                                  : dynamic_cast<CancelAction*>(action.get())   ? "cancel"
                                  : dynamic_cast<TestAction*>(action.get())     ? "test"
                                                                                : "";
    EXPECT_EQ(kind, c.kind);
    if (auto* transcribe = dynamic_cast<TranscribeAction*>(action.get())) {
      EXPECT_EQ(transcribe->post_process(), c.post_process);
    }
  }
  // The table can't notice a binding it doesn't list; this count does, so a new action needs a new
  // row and a new number here.
  EXPECT_EQ(ACTION_MAP().size(), 4u);
}

TEST(TestAction, OnlyLogsThePressAndTheRelease) {
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  auto action = find_action(ACTION_MAP(), "test");
  action->start(app.handle(), "test", "ctrl+t");
  action->stop(app.handle(), "test", "ctrl+t");
  EXPECT_THAT(
      log.lines(),
      ElementsAre("INFO noru_app_lib::actions Shortcut ID 'test': Started - ctrl+t (App: Noru)",
                  "INFO noru_app_lib::actions Shortcut ID 'test': Stopped - ctrl+t (App: Noru)"));
  // Only the log may show the press and release; an event sent to a window would fail here.
  EXPECT_TRUE(control.emitted().empty());
}

TEST(CancelAction, ThePressCancelsThroughTheHookAndTheReleaseDoesNothing) {
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  auto action = find_action(ACTION_MAP(), "cancel");
  action->start(app.handle(), "cancel", "esc");  // no hooks managed: only logged
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN noru_app_lib::actions No cancellation is available to call"));

  int cancelled = 0;
  // The same action object is used before and after the hooks are managed, so the hook has to be
  // looked up at each press.
  app.handle().manage(std::make_shared<ActionHooks>(ActionHooks{
      .spawn_shortcut_task = {},
      .cancel_current_operation = [&](const shell::AppHandle&) { ++cancelled; },
  }));
  action->start(app.handle(), "cancel", "esc");
  action->stop(app.handle(), "cancel", "esc");
  // The earlier press without hooks was not kept for later, and the release adds nothing: one
  // press, one cancellation.
  EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace noru
