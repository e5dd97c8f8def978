/*
 * Checks the simulated Win32 timers and module handle through the same calls a program makes. In
 * the first test a second thread owns the window and pumps its messages, while the test thread
 * moves a fake clock and reads the results. The two meet in the atomic counter, whose address the
 * window carries as user data, and in the clock's waiters.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "win32/libloader.h"
#include "win32/messages.h"
#include "win32/testing/input.h"
#include "win32/testing/messages.h"

namespace {

using namespace std::chrono_literals;

struct Ticks {
  std::atomic<int> count{0};
  int quit_after = 0;
};

LRESULT CALLBACK tick_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages sent during window creation arrive before the pointer is stored, so it can still be
  // null here.
  auto* ticks = reinterpret_cast<Ticks*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_TIMER && ticks != nullptr && wParam == 7 && ++ticks->count == ticks->quit_after)
    PostQuitMessage(4);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(WindowTimers, TickOnTheSimulationsClockUntilTheLoopQuits) {
  noru::FakeClock clock;
  win32sim::use_clock(clock);
  Ticks ticks;
  ticks.quit_after = 3;
  WPARAM exit_code = 0;
  std::thread loop([&] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = tick_proc;
    cls.lpszClassName = u"TimerTestWindow";
    ASSERT_NE(RegisterClassW(&cls), 0);
    HWND hwnd = CreateWindowExW(0, u"TimerTestWindow", u"t", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ticks)), 0);
    ASSERT_EQ(SetTimer(hwnd, 7, 25, nullptr), 7u);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    exit_code = msg.wParam;
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    EXPECT_TRUE(DestroyWindow(hwnd));
  });
  clock.wait_for_waiters(1);
  clock.advance(24ms);  // not yet due
  clock.advance(1ms);
  // Once the loop waits on the clock again, the tick at 24 + 1 = 25 ms has been dispatched and the
  // count can be read.
  clock.wait_for_waiters(1);
  EXPECT_EQ(ticks.count, 1);
  clock.advance(100ms);  // ticks that were missed come as one
  clock.wait_for_waiters(1);
  // 100 ms spans four periods of 25 ms, yet the count only goes from 1 to 2.
  EXPECT_EQ(ticks.count, 2);
  EXPECT_EQ(win32sim::running_timers(), 1);
  clock.advance(25ms);
  // The third tick matches quit_after and posts the quit that ends the loop. The join also orders
  // the write to the plain exit_code before the read below.
  loop.join();
  EXPECT_EQ(ticks.count, 3);
  EXPECT_EQ(exit_code, 4u);
  EXPECT_EQ(win32sim::running_timers(), 0);
  EXPECT_EQ(win32sim::windows_of_class(u"TimerTestWindow"), 0);
  win32sim::use_system_clock();
}

TEST(WindowTimers, TheProgramsModuleAndItsPlannedFailure) {
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  // The planned failure is used up by one call: the next lookup fails and the one after it
  // succeeds.
  win32sim::fail_next_module_handle(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(SetTimer(nullptr, 1, 25, nullptr), 0u);  // only windows' timers
  EXPECT_EQ(GetWindowLongPtrW(nullptr, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
