/*
 * Drives the overlay window through showing, placing, hiding, moving and building, against a
 * simulated display and registry. A request sets the flags at once and posts the window work,
 * which pump then runs; that work raises the session number, places the window and tells the page.
 * A hide clears the flags and sends its event at once, while a thread takes the window away 300 ms
 * later if the session is still the same. The tests therefore need a fixed order: request, pump,
 * wait for the sleeper, then move the clock.
 */
#include <future>
#include <stdexcept>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/key_synthesis.h"
#include "overlay/placement.h"
#include "overlay_app.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

using overlay_test::monitor;
using overlay_test::OverlayApp;
using shell::testing::EmittedEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using win32sim::WindowPosCall;

// SWP_NOZORDER makes the call ignore its insert-after window, so placing again after the raise
// leaves the window topmost.
constexpr UINT kPlace = SWP_NOZORDER | SWP_NOACTIVATE;                                // 0x14
// SWP_NOSIZE and SWP_NOMOVE make the call ignore its coordinates, which is why RaisedToTopmost
// does not compare them. SWP_NOACTIVATE keeps showing the window from activating it.
constexpr UINT kTopmost = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW;  // 0x53

MATCHER_P5(PlacedAt, x, y, cx, cy, flags, "") {
  return arg.insert_after == nullptr && arg.x == x && arg.y == y && arg.cx == cx && arg.cy == cy &&
         arg.flags == flags && arg.succeeded;
}
MATCHER(RaisedToTopmost, "") {
  return arg.insert_after == HWND_TOPMOST && arg.flags == kTopmost && arg.succeeded;
}

const EmittedEvent kHideEvent{"hide-overlay", std::nullopt, "null"};
EmittedEvent show_event(std::string state) {
  return {"show-overlay", std::nullopt, "\"" + state + "\""};
}

void set_position(const shell::AppHandle& app, OverlayPosition position) {
  update_settings(app, [&](AppSettings& s) { s.overlay_position = position; });
}

TEST(OverlayWindow, AShowingPlacesShowsRaisesPlacesAgainAndTellsThePage) {
  OverlayApp f;
  const auto session = overlay_session(f.handle());
  const auto from = f.emitted_count();
  // The flags change inside the request, the session not before the posted work runs, so the
  // overlay can count as shown while its window is still hidden.
  request_overlay_state(f.handle(), "recording");
  EXPECT_TRUE(dictation_overlay_shown(f.handle()));
  EXPECT_FALSE(live_overlay_active(f.handle()));
  EXPECT_EQ(overlay_session(f.handle()), session);  // the window work waits for the main thread

  EXPECT_EQ(f.pump(), 1u);
  EXPECT_EQ(overlay_session(f.handle()), session + 1);
  EXPECT_TRUE(f.is_visible());
  // Centred, x is (1920 - 266) / 2 = 827; at the bottom, y is 1080 - 82 - 40 = 958.
  EXPECT_THAT(win32sim::window_pos_calls(f.hwnd()),
              ElementsAre(PlacedAt(827, 958, 266, 82, kPlace), RaisedToTopmost(),
                          PlacedAt(827, 958, 266, 82, kPlace)));
  EXPECT_THAT(f.emitted_since(from), ElementsAre(show_event("recording")));
  // The fake clock stands still during the showing, so the measured steps read 0ns.
  EXPECT_THAT(f.log_lines_with("noru_app_lib::overlay"),
              ElementsAre("DEBUG noru_app_lib::overlay windows overlay bounds: x=827 y=958 "
                          "width=266 height=82 scale=1 text_scale=1",
                          "DEBUG noru_app_lib::overlay windows overlay bounds: x=827 y=958 "
                          "width=266 height=82 scale=1 text_scale=1",
                          "DEBUG noru_app_lib::overlay overlay 'recording': set_size=0ns "
                          "pos_calc=0ns set_pos=0ns show=0ns"));
}

TEST(OverlayWindow, PlacementFollowsMonitorTextSizeAndPositionOfTheMoment) {
  const struct {
    const char* name;
    shell::Monitor monitor;
    DWORD text_percent;  // 0: no value
    const char* state;
    OverlayPosition position;
    win32sim::WindowPlacement placed;
  } cases[] = {
      {"full HD, bottom",
       monitor("a", 0, 0, 1920, 1080),
       0,
       "recording",
       OverlayPosition::Bottom,
       {827, 958, 266, 82}},
      {"full HD, top",
       monitor("a", 0, 0, 1920, 1080),
       0,
       "recording",
       OverlayPosition::Top,
       {827, 4, 266, 82}},
      {"scale 1.5 and text 150 %, bottom",
       monitor("b", 0, 0, 2880, 1620, 1.5),
       150,
       "transcribing",
       OverlayPosition::Bottom,
       {1141, 1375, 599, 185}},
      {"scale 1.5 and text 150 %, top",
       monitor("b", 0, 0, 2880, 1620, 1.5),
       150,
       "processing",
       OverlayPosition::Top,
       {1141, 6, 599, 185}},
      {"streaming at k 1.25",
       monitor("c", 0, 0, 1920, 1080, 1.25),
       0,
       "streaming",
       OverlayPosition::Bottom,
       {690, 840, 540, 190}},
      {"live_notice at k 1.25",
       monitor("c", 0, 0, 1920, 1080),
       125,
       "live_notice",
       OverlayPosition::Bottom,
       {690, 850, 540, 190}},
      {"other case: standard",
       monitor("a", 0, 0, 1920, 1080),
       0,
       "Streaming",
       OverlayPosition::Bottom,
       {827, 958, 266, 82}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayApp f;
    f.app.control.set_monitors({c.monitor}, c.monitor);
    // Without a value the registry stays empty and the text scale is 1.
    if (c.text_percent != 0)
      win32sim::seed_registry_dword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Accessibility",
                                    u"TextScaleFactor", c.text_percent);
    set_position(f.handle(), c.position);
    const auto from = f.emitted_count();
    request_overlay_state(f.handle(), c.state);
    f.pump();
    auto placed = win32sim::window_placement(f.hwnd());
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(std::make_tuple(placed->x, placed->y, placed->width, placed->height, placed->topmost),
              std::make_tuple(c.placed.x, c.placed.y, c.placed.width, c.placed.height, true));
    // The live flag and the large card go by the exact spelling: "Streaming" gets the standard
    // card, yet the page receives the name unchanged.
    EXPECT_EQ(live_overlay_active(f.handle()), is_large_overlay_state(c.state));
    EXPECT_THAT(f.emitted_since(from), ElementsAre(show_event(c.state)));  // as given
  }
}

TEST(OverlayWindow, TheStyleNoneShowsNothingAndSetsNoFlag) {
  OverlayApp f;
  update_settings(f.handle(), [](AppSettings& s) { s.overlay_style = OverlayStyle::None; });
  const auto from = f.emitted_count();
  // The style is heeded before anything is posted: pump finds no task, and both flags stay as the
  // fixture's hide left them.
  request_overlay_state(f.handle(), "streaming");
  EXPECT_FALSE(dictation_overlay_shown(f.handle()));
  EXPECT_FALSE(live_overlay_active(f.handle()));
  EXPECT_EQ(f.pump(), 0u);
  EXPECT_THAT(f.emitted_since(from), IsEmpty());
}

// A monitor holds its left and top edges but not its right one: x 1920 belongs to the right
// monitor, which ends before 1920 + 2560 = 4480. The primary is the answer when no monitor
// contains the cursor, when it cannot be read, and when the state is absent or its lock poisoned.
TEST(OverlayWindow, TheCursorPicksTheMonitorOnlyThroughTheKeySynthesisState) {
  const shell::Monitor left = monitor("left", -1920, 0, 1920, 1080);
  const shell::Monitor right = monitor("right", 1920, 0, 2560, 1440);
  const shell::Monitor& primary = OverlayApp::kPrimary;
  enum class Keys { None, Managed, Poisoned };
  const struct {
    const char* name;
    Keys keys;
    std::optional<POINT> cursor;  // none: GetCursorPos fails
    std::optional<shell::Monitor> found;
  } cases[] = {
      {"no key synthesis state yet", Keys::None, POINT{-100, 10}, primary},
      {"left of the primary", Keys::Managed, POINT{-100, 10}, left},
      {"left and top edges inside", Keys::Managed, POINT{1920, 0}, right},
      {"right edge outside", Keys::Managed, POINT{4480, 10}, primary},
      {"below every monitor", Keys::Managed, POINT{10, 5000}, primary},
      {"the cursor cannot be read", Keys::Managed, std::nullopt, primary},
      {"a poisoned lock", Keys::Poisoned, POINT{-100, 10}, primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayApp f;
    f.app.control.set_monitors({left, primary, right}, primary);
    if (c.cursor) win32sim::set_cursor_pos(c.cursor->x, c.cursor->y);
    else win32sim::fail_cursor_pos(ERROR_ACCESS_DENIED);
    // Without the state the result is the primary although the cursor stands at -100, on the left
    // monitor: its position is not used then.
    if (c.keys != Keys::None) {
      auto keys = std::make_shared<KeySynthesisState>();
      f.handle().manage(keys);
      if (c.keys == Keys::Poisoned) {
        // The exception leaving the callback is what poisons the lock; it is part of the setup, so
        // it is expected and caught here.
        EXPECT_THROW(keys->synthesizer.with([](KeySynthesizer&) { throw std::runtime_error("x"); },
                                            OnPoison::recover()),
                     std::runtime_error);
      }
    }
    EXPECT_EQ(monitor_under_cursor(f.handle()), c.found);
  }
}

TEST(OverlayWindow, WithoutAnyMonitorThePlacementFailsAndTheShowingGoesOn) {
  OverlayApp f;
  f.app.control.set_monitors({}, std::nullopt);
  EXPECT_EQ(monitor_under_cursor(f.handle()), std::nullopt);
  const auto from = f.emitted_count();
  request_overlay_state(f.handle(), "recording");
  f.pump();
  EXPECT_TRUE(f.is_visible());
  // The raise stands alone because both placings fail at the monitor lookup, before they reach
  // SetWindowPos. Each logs its own error, hence two lines below.
  EXPECT_THAT(win32sim::window_pos_calls(f.hwnd()), ElementsAre(RaisedToTopmost()));
  EXPECT_THAT(f.log_lines_with("ERROR"),
              ElementsAre("ERROR noru_app_lib::overlay Failed to place recording overlay: failed "
                          "to determine the monitor containing the cursor",
                          "ERROR noru_app_lib::overlay Failed to re-assert recording overlay "
                          "position: failed to determine the monitor containing the cursor"));
  EXPECT_THAT(f.emitted_since(from), ElementsAre(show_event("recording")));
}

TEST(OverlayWindow, PlacementErrorsCarryTheShellsAndTheSystemsText) {
  OverlayApp f;
  // This fails before SetWindowPos is tried, so the shell's text follows the prefix.
  f.app.control.fail_window_op(kOverlayWindowLabel, "hwnd", "no native window");
  auto placed = place_recording_overlay(f.handle(), *f.window, 266, 82);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message, "failed to get overlay window handle: no native window");

  // The line break at the end of the system's text is cut off and the code is added:
  // ERROR_ACCESS_DENIED is 5.
  win32sim::fail_set_window_pos(ERROR_ACCESS_DENIED, 1, u"Access is denied.\r\n");
  placed = place_recording_overlay(f.handle(), *f.window, 266, 82);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message, "failed to set overlay bounds: Access is denied. (os error 5)");
  // Each failure was used up by one call, so the same arguments now succeed.
  EXPECT_TRUE(place_recording_overlay(f.handle(), *f.window, 266, 82).has_value());
}

TEST(OverlayWindow, WithoutTheWindowAShowChangesNothingAndAHideOnlyClearsTheFlags) {
  OverlayApp f(/*with_window=*/false);
  const auto session = overlay_session(f.handle());
  const auto from = f.emitted_count();
  // The request sets the flags whether or not there is a window, while the session rises only with
  // a real showing. A hide must therefore clear the flags without a window too, or the dictation
  // would go on counting as shown.
  request_overlay_state(f.handle(), "streaming");
  f.pump();
  EXPECT_EQ(overlay_session(f.handle()), session);
  EXPECT_TRUE(dictation_overlay_shown(f.handle()));
  EXPECT_TRUE(live_overlay_active(f.handle()));
  hide_recording_overlay(f.handle(), f.threads);
  EXPECT_FALSE(dictation_overlay_shown(f.handle()));
  EXPECT_FALSE(live_overlay_active(f.handle()));
  EXPECT_THAT(f.emitted_since(from), IsEmpty());
  EXPECT_THAT(f.threads.requests(), IsEmpty());  // no window to hide later
}

TEST(OverlayWindow, TheWindowGoes300MillisecondsAfterTheHideUnlessANewerShowingBegan) {
  OverlayApp f;
  request_overlay_state(f.handle(), "streaming");
  f.pump();
  const auto from = f.emitted_count();
  hide_recording_overlay(f.handle(), f.threads);
  EXPECT_FALSE(dictation_overlay_shown(f.handle()));
  EXPECT_FALSE(live_overlay_active(f.handle()));
  EXPECT_THAT(f.emitted_since(from), ElementsAre(kHideEvent));  // the page leaves at once
  // The hide thread has to be asleep before the clock moves, or its 300 ms would count from a
  // later time; 299 and 1 ms then meet the limit exactly.
  f.advance_when_sleeping(1, 299ms);
  EXPECT_TRUE(f.is_visible());
  f.clock().advance(1ms);
  EXPECT_TRUE(test_support::eventually([&] { return !f.is_visible(); }));

  // A showing within the 300 ms keeps the window.
  request_overlay_state(f.handle(), "recording");
  f.pump();
  hide_recording_overlay(f.handle(), f.threads);
  request_overlay_state(f.handle(), "transcribing");
  // The session rises in this pump, not at the request. It has to run before the clock reaches the
  // end of the 300 ms, or the hide would still find its own session and take the window away.
  f.pump();
  f.settle();
  EXPECT_TRUE(f.is_visible());
  EXPECT_THAT(f.log_lines_with("Skipping"),
              ElementsAre("DEBUG noru_app_lib::overlay Skipping stale overlay hide: a newer "
                          "session is showing the overlay"));

  // Two hides with no showing between: both judge the same showing, both hide.
  hide_recording_overlay(f.handle(), f.threads);
  hide_recording_overlay(f.handle(), f.threads);
  // Both threads must be asleep before the step, so that one move of 300 ms makes both due.
  f.advance_when_sleeping(2, 300ms);
  f.settle();
  EXPECT_FALSE(f.is_visible());
  // Still the one line from the part before: neither of these two hides was stale.
  EXPECT_EQ(f.log_lines_with("Skipping").size(), 1u);
  EXPECT_EQ(f.threads.requests().back().name, "overlay-hide");
}

TEST(OverlayWindow, AHideWhoseThreadCannotStartHidesAtOnce) {
  OverlayApp f;
  request_overlay_state(f.handle(), "recording");
  f.pump();
  f.threads.fail_next();
  hide_recording_overlay(f.handle(), f.threads);
  // There is no pump and no clock step before this check: when the thread cannot start, the hide
  // is done within the call.
  EXPECT_FALSE(f.is_visible());
  EXPECT_EQ(f.log_lines_with("WARN").size(), 1u);
}

TEST(OverlayWindow, AnUpdateMovesTheWindowAtTheLastSizeAndLeavesItHidden) {
  OverlayApp f;
  request_overlay_state(f.handle(), "streaming");
  f.pump();
  hide_recording_overlay(f.handle(), f.threads);
  f.settle();
  ASSERT_FALSE(f.is_visible());
  const auto calls = win32sim::window_pos_calls(f.hwnd()).size();
  const auto from = f.emitted_count();

  set_position(f.handle(), OverlayPosition::Top);
  update_overlay_position(f.handle());
  EXPECT_EQ(win32sim::window_pos_calls(f.hwnd()).size(), calls);  // posted, not run
  EXPECT_EQ(f.pump(), 1u);
  const auto after = win32sim::window_pos_calls(f.hwnd());
  ASSERT_EQ(after.size(), calls + 1);
  // The hide has cleared the live flag, yet the large card is kept, so the size comes from the
  // last showing and not from the flag: x is (1920 - 432) / 2 = 744 and the gap at the top is 4.
  EXPECT_THAT(after.back(), PlacedAt(744, 4, 432, 152, kPlace));  // no show flag
  EXPECT_FALSE(f.is_visible());
  EXPECT_THAT(f.emitted_since(from), IsEmpty());

  f.app.control.set_monitors({}, std::nullopt);
  update_overlay_position(f.handle());
  f.pump();
  EXPECT_THAT(f.log_lines_with("ERROR"),
              ElementsAre("ERROR noru_app_lib::overlay Failed to update recording overlay "
                          "position: failed to determine the monitor containing the cursor"));
}

TEST(OverlayWindow, TheStartUpBuildsItHiddenOnlyWhenAMonitorIsFound) {
  {
    // The inner scope ends this fixture before the next one begins; both reset the same simulated
    // display and registry and would disturb each other.
    OverlayApp f(false);
    f.app.control.set_monitors({}, std::nullopt);
    build_overlay_window(f.handle(), std::nullopt);
    EXPECT_EQ(f.app.control.window_state(kOverlayWindowLabel), std::nullopt);
    EXPECT_THAT(f.log_lines_with("noru_app_lib::overlay"),
                ElementsAre("DEBUG noru_app_lib::overlay Failed to determine overlay position, "
                            "not creating overlay window"));
  }
  OverlayApp f(false);
  build_overlay_window(f.handle(), std::filesystem::path("/opt/noru/Data"));
  const auto state = f.app.control.window_state(kOverlayWindowLabel);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->is_visible);
  EXPECT_FALSE(state->is_focused);
  const shell::WindowOptions& o = state->options;
  EXPECT_EQ(o.url, "src/overlay/index.html");
  EXPECT_EQ(o.title, "Recording");
  // This is the standard card unscaled. No position is given here, as a showing works out the
  // bounds for the monitor of that moment.
  EXPECT_EQ(o.inner_size, (shell::LogicalSize{266, 82}));
  EXPECT_EQ(o.position, std::nullopt);
  EXPECT_EQ(std::make_tuple(o.resizable, o.minimizable, o.maximizable, o.closable, o.decorations,
                            o.shadow, o.focused, o.focusable, o.visible),
            std::make_tuple(false, false, false, false, false, false, false, false, false));
  EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar);
  // The folder webview is added below the given directory; without a directory the path stays
  // empty.
  EXPECT_EQ(o.data_directory, std::filesystem::path("/opt/noru/Data/webview"));
  EXPECT_EQ(overlay_window_options(std::nullopt).data_directory, std::filesystem::path());

  // A second build finds the label taken: logged, nothing else.
  build_overlay_window(f.handle(), std::nullopt);
  const auto lines = f.log_lines_with("noru_app_lib::overlay");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "DEBUG noru_app_lib::overlay Recording overlay window created successfully "
            "(hidden)");
  // Just the beginning is compared, since what follows the colon is the reason for the failure.
  EXPECT_THAT(lines[1], ::testing::StartsWith("DEBUG noru_app_lib::overlay Failed to create "
                                              "recording overlay window: "));
}

}  // namespace
}  // namespace noru
