/*
 * Follows a notice from raise_notice to the overlay: which notices reach it, in what order the
 * events go out and what takes the notice down again. NoticeApp adds a NoticeStore to OverlayApp,
 * and the tests read the emitted events, the window and the session number. A notice shown begins
 * a new session, and its timer or a click hides the overlay only while no newer showing has begun.
 * Work posted to the main thread needs a pump before its results can be checked; the timers are
 * threads that sleep on the fake clock.
 */
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/placement.h"
#include "overlay_app.h"
#include "typed_events.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

using overlay_test::OverlayApp;
using shell::testing::EmittedEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Notice notice_from(NoticeSource source, std::optional<std::string> detail = std::nullopt) {
  return Notice{NoticeCode::MicrophoneSilent, NoticeLevel::error, source, std::move(detail)};
}

// The overlay's events since `from`, without the store's "notices-changed".
std::vector<EmittedEvent> overlay_events(const OverlayApp& f, std::size_t from) {
  std::vector<EmittedEvent> events;
  for (auto& e : f.emitted_since(from))
    if (e.event != kNoticesChangedEvent) events.push_back(e);
  return events;
}

struct NoticeApp : OverlayApp {
  NoticeApp() {
    // The store comes from its member initializer, which runs before this body, so it exists by
    // the time it is managed here.
    handle().manage(store);
    test_support::mount_test_typed_events<NoticesChanged>(handle());
  }
  // From another thread, as the pipeline raises them; the overlay step waits for the main
  // thread.
  void raise_elsewhere(Notice notice) {
    // get() blocks until the raise has returned, which keeps the references captured here valid,
    // and rethrows anything it threw.
    std::async(std::launch::async, [&] {
      raise_notice(handle(), std::move(notice), threads);
    }).get();
  }
  std::shared_ptr<NoticeStore> store = std::make_shared<NoticeStore>([](const auto&) {});
};

const EmittedEvent kHideEvent{"hide-overlay", std::nullopt, "null"};
const EmittedEvent kSilentOnOverlay{
    "overlay-notice", "recording_overlay",
    R"({"code":"MicrophoneSilent","level":"error","source":"dictation","detail":null})"};
EmittedEvent show_event(std::string state) {
  // The payload is JSON text, hence the inner quotes. The state is not escaped, so it must be a
  // plain word.
  return {"show-overlay", std::nullopt, "\"" + state + "\""};
}

// A file or model notice leaves the overlay alone. A dictation notice ends the dictation's showing
// either way: an enabled overlay switches to the notice, a disabled one gets just the hide event.
// After a live dictation the notice keeps the large card, through the state live_notice.
TEST(OverlayNotice, OnlyDictationNoticesOfAnEnabledOverlayReachIt) {
  const struct {
    NoticeSource source;
    bool enabled;
    bool live;
    std::vector<EmittedEvent> events;
    bool still_shown;  // dictation_overlay_shown afterwards
    OverlaySize size;
  } cases[] = {
      {NoticeSource::file, true, false, {}, true, kStandardOverlaySize},
      {NoticeSource::model, true, true, {}, true, kLargeOverlaySize},
      {NoticeSource::file, false, true, {}, true, kLargeOverlaySize},
      {NoticeSource::dictation, false, false, {kHideEvent}, false, kStandardOverlaySize},
      {NoticeSource::dictation, false, true, {kHideEvent}, false, kLargeOverlaySize},
      {NoticeSource::dictation,
       true,
       false,
       {kSilentOnOverlay, show_event("notice")},
       false,
       kStandardOverlaySize},
      {NoticeSource::dictation,
       true,
       true,
       {kSilentOnOverlay, show_event("live_notice")},
       false,
       kLargeOverlaySize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << name_of(c.source) << " enabled=" << c.enabled << " live=" << c.live);
    NoticeApp f;
    request_overlay_state(f.handle(), c.live ? "streaming" : "recording");
    f.pump();
    // Set after the showing, so that each case starts with a dictation already on the overlay.
    f.overlay->enabled.store(c.enabled);
    const auto from = f.emitted_count();
    const auto session = overlay_session(f.handle());

    f.raise_elsewhere(notice_from(c.source, "raw"));
    f.pump();
    EXPECT_THAT(f.store->active(), ElementsAre(notice_from(c.source, "raw")));
    // The shared constant has a null detail while this raise carries "raw", so the expected
    // payload is replaced in a copy.
    auto events = c.events;
    if (!events.empty() && events[0].event == "overlay-notice")
      events[0].payload = R"({"code":"MicrophoneSilent","level":"error","source":"dictation",)"
                          R"("detail":"raw"})";
    EXPECT_EQ(overlay_events(f, from), events);
    EXPECT_EQ(dictation_overlay_shown(f.handle()), c.still_shown);
    // Two events mean the notice and its showing; the other cases expect one event or none.
    const bool is_on_overlay = events.size() == 2;
    EXPECT_EQ(overlay_session(f.handle()), session + (is_on_overlay ? 1 : 0));
    if (is_on_overlay) {
      EXPECT_EQ(overlay_notice_session(f.handle()), overlay_session(f.handle()));
    }
    auto placed = win32sim::window_placement(f.hwnd());
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->width, c.size.width);
    EXPECT_EQ(placed->height, c.size.height);
  }
}

TEST(OverlayNotice, OnTheMainThreadTheOverlayStepRunsBeforeTheStoreHearsOfIt) {
  NoticeApp f;
  f.pump();  // this thread now runs the loop
  const auto from = f.emitted_count();
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  const auto events = f.emitted_since(from);
  ASSERT_EQ(events.size(), 3u);  // nothing left for the main thread
  EXPECT_EQ(events[0], kSilentOnOverlay);
  EXPECT_EQ(events[1], show_event("notice"));
  EXPECT_EQ(events[2].event, kNoticesChangedEvent);
  EXPECT_EQ(f.pump(), 0u);
}

// The notice timer, now due, hides the overlay: one hide event since `from`, then hidden.
void expect_timer_hides(NoticeApp& f, std::size_t from) {
  // The timer thread wakes some real time after the fake clock moves, so the event is polled for.
  // The window itself goes 300 ms after the event, which settle runs through.
  EXPECT_TRUE(
      test_support::eventually([&] { return overlay_events(f, from) == std::vector{kHideEvent}; }));
  f.settle();
  EXPECT_FALSE(f.is_visible());
}

TEST(OverlayNotice, TheNoticeGoesAfterFourSecondsUnlessANewerShowingBegan) {
  NoticeApp f;
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  ASSERT_TRUE(f.is_visible());
  auto from = f.emitted_count();
  // The timer has to be asleep before the clock moves; one that began its sleep afterwards would
  // be due 3999 ms too late.
  f.advance_when_sleeping(1, 3999ms);
  EXPECT_THAT(overlay_events(f, from), IsEmpty());
  f.clock().advance(1ms);
  expect_timer_hides(f, from);

  // A second notice a second after the first replaces it; the first one's timer then does
  // nothing, and the overlay goes four seconds after the second.
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  f.advance_when_sleeping(1, 1s);
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  from = f.emitted_count();
  // With the notices at 0 and 1 s the clock now reads 4 s: the second timer still has 1 s to go.
  f.advance_when_sleeping(2, 3s);  // the first timer is due
  EXPECT_TRUE(test_support::eventually([&] { return f.counting.running() == 1; }));
  EXPECT_THAT(overlay_events(f, from), IsEmpty());
  f.clock().advance(1s);
  expect_timer_hides(f, from);

  // A dictation that starts two seconds after a notice keeps the overlay.
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  f.advance_when_sleeping(1, 2s);
  request_overlay_state(f.handle(), "recording");
  f.pump();
  from = f.emitted_count();
  f.settle(1s);
  EXPECT_THAT(overlay_events(f, from), IsEmpty());
  EXPECT_TRUE(f.is_visible());
  EXPECT_EQ(f.threads.requests().back().name, "overlay-notice");
}

TEST(OverlayNotice, AClickHidesOnlyTheLatestNoticeStillShowing) {
  NoticeApp f;
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  auto from = f.emitted_count();
  dismiss_overlay_notice(f.handle(), f.threads);
  EXPECT_THAT(overlay_events(f, from), ElementsAre(kHideEvent));
  // This also runs out the dismissed notice's own four-second timer.
  f.settle(1s);
  EXPECT_FALSE(f.is_visible());
  EXPECT_THAT(f.store->active(), ElementsAre(notice_from(NoticeSource::dictation)));  // stays

  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  // The new showing replaces the notice's session, so the click below finds no notice to dismiss.
  request_overlay_state(f.handle(), "recording");
  f.pump();
  from = f.emitted_count();
  dismiss_overlay_notice(f.handle(), f.threads);
  EXPECT_THAT(overlay_events(f, from), IsEmpty());
  EXPECT_TRUE(f.is_visible());
}

TEST(OverlayNotice, ANoticeWhoseTimerCannotStartStaysUntilDismissed) {
  NoticeApp f;
  // One thread start fails, the notice timer's; the dismissal further down gets its thread as
  // usual.
  f.threads.fail_next();
  raise_notice(f.handle(), notice_from(NoticeSource::dictation), f.threads);
  f.pump();
  EXPECT_EQ(f.log_lines_with("WARN").size(), 1u);
  // No delayed thread is running, so settle returns without moving the clock.
  f.settle(1s);
  EXPECT_TRUE(f.is_visible());
  dismiss_overlay_notice(f.handle(), f.threads);
  f.settle();
  EXPECT_FALSE(f.is_visible());
}

}  // namespace
}  // namespace noru
