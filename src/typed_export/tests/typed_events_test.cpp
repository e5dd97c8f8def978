// Sending typed events: the mounted registry's checks and what reaches the windows.

#include "typed_export/typed_events.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notices/notice.h"
#include "shell/testing/control.h"
#include "typed_events.h"

namespace noru {
namespace {

using shell::testing::Control;
using shell::testing::EmittedEvent;
using ::testing::ElementsAre;

// A payload type no start-up registers.
struct ProbeSignal {
  std::string text;
};
constexpr auto describe(const ProbeSignal*) {
  return format::record("ProbeSignal", format::field("text", &ProbeSignal::text));
}

// An application with NoticesChanged already mounted. The control is declared before the app
// because the app is built from it and members are initialised in declaration order.
struct Mounted {
  Mounted() : app(control.build().value()) {
    test_support::mount_test_typed_events<NoticesChanged>(app.handle());
  }
  Control control;
  shell::App app;
};

TEST(EmitTyped, SendsTheTableFormUnderTheKebabNameAndReturnsAFailedDelivery) {
  Mounted m;
  std::vector<std::string> heard;
  m.app.handle().emitter().listen("notices-changed",
                                  [&](const shell::Event& e) { heard.push_back(e.payload); });
  ASSERT_TRUE(emit_typed(m.app.handle(), NoticesChanged{}).has_value());

  // Only the next emit is made to fail, so the first send above stands as the successful one.
  m.control.fail_next_emit(Error{ErrorKind::Io, "window delivery failed"});
  auto failed = emit_typed(m.app.handle(), NoticesChanged{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (Error{ErrorKind::Io, "window delivery failed"}));

  m.control.run_until_idle();
  // Two sends but one payload heard: a failed delivery does not reach the listeners, nor is it
  // recorded as emitted.
  EXPECT_THAT(heard, ElementsAre(R"({"notices":[],"raised":null})"));
  EXPECT_THAT(m.control.emitted(), ElementsAre(EmittedEvent{"notices-changed", std::nullopt,
                                                            R"({"notices":[],"raised":null})"}));
}

TEST(EmitTyped, AMountAgainKeepsWhatWasThereAndAddsTheNew) {
  Mounted m;
  // The second mount brings only ProbeSignal; NoticesChanged must still be accepted, so mounting
  // merges into the set and does not replace it.
  test_support::mount_test_typed_events<ProbeSignal>(m.app.handle());
  EXPECT_TRUE(emit_typed(m.app.handle(), NoticesChanged{}).has_value());
  EXPECT_TRUE(emit_typed(m.app.handle(), ProbeSignal{"x"}).has_value());
  EXPECT_EQ(m.control.emitted().back(),
            (EmittedEvent{"probe-signal", std::nullopt, R"({"text":"x"})"}));
}

TEST(EmitTypedDeathTest, BeforeTheMountOrForAnUnregisteredTypeEndsTheProcess) {
  // The threadsafe style runs the test binary afresh for each death test instead of continuing
  // from a bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The application is built inside the statement, so it exists only in the child process. Here
  // nothing has been mounted.
  EXPECT_DEATH(
      {
        Control control;
        shell::App app = control.build().value();
        (void)emit_typed(app.handle(), NoticesChanged{});
      },
      "NoticesChanged emitted before the TypedEventRegistry was mounted");
  // Here the registry is mounted, so the check gets past the first message and fails on the
  // payload type instead.
  EXPECT_DEATH(
      {
        Mounted m;
        (void)emit_typed(m.app.handle(), ProbeSignal{"x"});
      },
      "ProbeSignal is not registered as a typed event in the TypedEventRegistry");
}

}  // namespace
}  // namespace noru
