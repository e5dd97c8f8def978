/*
 * Checks the simulated low-level hooks, key state, session and power notices, and SendInput. The
 * first test runs a hook and a window on a pumping thread while the main thread injects keys and
 * sends notices; the second stays on one thread and forces failures. The callbacks report through
 * two global atomics, and win32sim's counters and logs supply the rest.
 */
#include "win32/hooks.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win32/messages.h"
#include "win32/session.h"
#include "win32/testing/input.h"

namespace {

// Atomic because the callbacks run on the hook thread while the test reads on its own.
std::atomic<int> seen{0};
std::atomic<UINT> last_message{0};

// Counts the event before deciding, so swallowed keys count too. Returning nonzero without
// CallNextHookEx is what swallows a key.
LRESULT CALLBACK swallow_a(int code, WPARAM wParam, LPARAM lParam) {
  const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
  ++seen;
  if (k->vkCode == 'A') return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK watcher(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_POWERBROADCAST || msg == WM_WTSSESSION_CHANGE) last_message = msg;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class InputTest : public ::testing::Test {
 protected:
  void TearDown() override { win32sim::reset_input(); }
};

// A hook thread as the hook library runs one: hooks, a watcher window, a pumping loop.
TEST_F(InputTest, HooksRunOnTheirThreadAndSwallowedKeysLeaveTheKeyStateAlone) {
  std::promise<DWORD> ready;
  std::thread hook_thread([&] {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, swallow_a, nullptr, 0);
    WNDCLASSW wc{};
    wc.lpfnWndProc = watcher;
    wc.lpszClassName = u"InputTestWatcher";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"InputTestWatcher", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION);
    // Sent once hook and window exist, so the main thread can't inject or notify too early.
    ready.set_value(GetCurrentThreadId());
    MSG m;
    for (;;) {
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW hands out WM_QUIT like any other message, so the loop has to look for it.
        // Window and hook are then removed on the thread that created them.
        if (m.message == WM_QUIT) {
          DestroyWindow(hwnd);
          UnhookWindowsHookEx(hook);
          return;
        }
        DispatchMessageW(&m);
      }
      // Sleeps until a message arrives or 10 ms pass, so the loop doesn't spin.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  });
  const DWORD thread = ready.get_future().get();
  EXPECT_EQ(win32sim::installed_hooks(WH_KEYBOARD_LL), 1);

  auto a = win32sim::inject_key({WM_KEYDOWN, 'A', 0x1E});
  EXPECT_TRUE(a.swallowed);
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
  auto shift = win32sim::inject_key({WM_KEYDOWN, VK_LSHIFT, 0x2A});
  EXPECT_FALSE(shift.swallowed);
  EXPECT_EQ(shift.hooks_called, 1);
  // Only VK_LSHIFT was injected; the general VK_SHIFT has to follow it, down and up.
  EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  win32sim::set_key_state(VK_LSHIFT, false);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);

  // A sent notice is handled before the call returns, so last_message can be checked at once. The
  // posted one below may still be in the queue, so just the number of windows reached is checked.
  EXPECT_EQ(win32sim::notify_session_change(WTS_SESSION_LOCK, win32sim::Delivery::Sent), 1);
  EXPECT_EQ(last_message.load(), WM_WTSSESSION_CHANGE);
  EXPECT_EQ(win32sim::broadcast_power(PBT_APMRESUMEAUTOMATIC, win32sim::Delivery::Posted), 1);

  ASSERT_TRUE(PostThreadMessageW(thread, WM_QUIT, 0, 0));
  hook_thread.join();
  EXPECT_EQ(win32sim::installed_hooks(WH_KEYBOARD_LL), 0);
  EXPECT_EQ(win32sim::windows_of_class(u"InputTestWatcher"), 0);
  EXPECT_EQ(win32sim::inject_key({WM_KEYDOWN, 'A'}).hooks_called, 0);
  const auto log = win32sim::hook_log();
  // One entry for the installation and one for the removal; injected keys add none.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].installed);
  EXPECT_FALSE(log[1].installed);
}

TEST_F(InputTest, FaultsAndSendInputSwitches) {
  // The final 1 lets one installation through before the fault applies: the first hook succeeds
  // and the second fails.
  win32sim::fail_hook_install(WH_MOUSE_LL, ERROR_ACCESS_DENIED, 1);
  HHOOK first = SetWindowsHookExW(WH_MOUSE_LL, swallow_a, nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SetWindowsHookExW(WH_MOUSE_LL, swallow_a, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(UnhookWindowsHookEx(first));
  EXPECT_FALSE(UnhookWindowsHookEx(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);

  win32sim::fail_window_creation(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateWindowExW(0, u"InputTestWatcher", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  // This thread's own hook sees what SendInput fed back, marked as injected.
  seen = 0;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, swallow_a, nullptr, 0);
  win32sim::set_send_input_feedback(true);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = 0xE8;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  EXPECT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  // Read the counter only after this flush, which has passed both fed-back events through the
  // hook.
  EXPECT_EQ(win32sim::flush_sent_input().size(), 2u);
  EXPECT_EQ(seen.load(), 2);
  // Now one event of two is accepted, so the total sent is 2 + 1 = 3.
  win32sim::set_send_input_accepts(1);
  EXPECT_EQ(SendInput(2, in, sizeof(INPUT)), 1u);
  EXPECT_EQ(win32sim::sent_inputs().size(), 3u);
  UnhookWindowsHookEx(hook);
}

}  // namespace
