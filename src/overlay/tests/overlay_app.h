#pragma once
// An application in manual mode with the hidden overlay window, one 1920×1080 primary monitor,
// an empty registry and no key synthesis state; the overlay's delayed threads come from
// `threads`, and the fixture lets every one of them finish before it goes.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread/test_thread_factory.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "notices/notice_store.h"
#include "overlay/mic_level.h"
#include "overlay/overlay.h"
#include "settings_app.h"
#include "shell/monitor.h"
#include "win32/display.h"
#include "win32/testing/display.h"
#include "win32/testing/registry.h"

namespace noru::overlay_test {

using namespace std::chrono_literals;

using test_support::CountingThreads;

inline shell::Monitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, double scale = 1.0) {
  return shell::Monitor{std::move(name), {x, y}, {width, height}, scale, {{x, y}, {width, height}}};
}

struct OverlayApp {
  explicit OverlayApp(bool with_window = true) {
    win32sim::reset_display();
    win32sim::reset_registry();
    app.control.set_monitors({kPrimary}, kPrimary);
    handle().manage(overlay);
    if (with_window) {
      shell::WindowOptions options;
      options.label = std::string(kOverlayWindowLabel);
      options.url = "src/overlay/index.html";
      options.visible = false;
      window = handle().build_window(options).value();
    }
    // Every test starts without a dictation on the overlay.
    hide_recording_overlay(handle(), threads);
    settle();
  }
  ~OverlayApp() {
    // The delayed threads sleep on this clock and may hold the application.
    EXPECT_TRUE(test_support::eventually([&] {
      clock().advance(1s);
      return counting.running() == 0;
    }));
    win32sim::reset_display();
    win32sim::reset_registry();
  }
  OverlayApp(const OverlayApp&) = delete;
  OverlayApp& operator=(const OverlayApp&) = delete;

  const shell::AppHandle& handle() const { return *app.handle; }
  FakeClock& clock() { return app.control.clock(); }
  std::size_t pump() { return app.control.run_main_thread(); }
  HWND hwnd() const { return window->hwnd().value(); }
  bool is_visible() const { return app.control.window_state(kOverlayWindowLabel)->is_visible; }

  // Lets the delayed threads started so far run to their end, advancing the clock by `step`
  // while any of them sleeps.
  void settle(Clock::duration step = 300ms) {
    ASSERT_TRUE(test_support::eventually([&] {
      if (counting.running() == 0) return true;
      if (clock().waiter_count() > 0) clock().advance(step);
      return false;
    }));
    pump();
  }
  // Waits until `n` delayed threads sleep on the clock, then moves it by `d`.
  void advance_when_sleeping(std::size_t n, Clock::duration d) {
    clock().wait_for_waiters(n);
    clock().advance(d);
  }

  std::vector<shell::testing::EmittedEvent> emitted_since(std::size_t from) const {
    return app.emitted_since(from);
  }
  std::size_t emitted_count() const { return app.control.emitted().size(); }
  std::vector<std::string> log_lines_with(std::string_view text) const {
    std::vector<std::string> found;
    for (auto& line : logs.lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  static inline const shell::Monitor kPrimary = monitor("primary", 0, 0, 1920, 1080);

  test_support::LogCapture logs;
  CountingThreads counting;
  noru::testing::TestThreadFactory threads{counting};
  test_support::SettingsApp app;
  std::shared_ptr<OverlayState> overlay = std::make_shared<OverlayState>();
  std::optional<shell::WebviewWindow> window;
};

}  // namespace noru::overlay_test
