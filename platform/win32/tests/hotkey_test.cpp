/*
 * Checks hotkey registration and delivery: a chord is registered through the Win32 calls, win32sim
 * plays the user pressing it, and WM_HOTKEY is read from the registering thread's queue.
 * Registrations and key states outlive a test, so the fixture empties the queue beforehand and
 * undoes both afterwards. One test registers on a second thread to show that a hotkey ends with
 * its thread.
 */
#include "win32/hotkey.h"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win32/hooks.h"
#include "win32/messages.h"
#include "win32/testing/hotkey.h"
#include "win32/testing/input.h"

namespace {

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override {
    // Done on the test's own thread, which registered them. For an id that isn't registered the
    // call just fails, and the result is ignored.
    for (int id : {1, 2}) UnregisterHotKey(nullptr, id);
    win32sim::reset_hotkeys();
    win32sim::reset_input();  // a press leaves its keys down
  }
};

TEST_F(HotkeyTest, PressPostsWmHotkeyWithIdAndPackedChord) {
  // MOD_NOREPEAT is an option and not part of the chord: the press below leaves it out, and so
  // does the message's lParam.
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_SPACE));
  EXPECT_TRUE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  MSG m{};
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, so only a value above 0 is an ordinary
  // message.
  ASSERT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_HOTKEY);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(LOWORD(m.lParam), MOD_CONTROL | MOD_SHIFT);
  EXPECT_EQ(HIWORD(m.lParam), VK_SPACE);

  EXPECT_FALSE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE, /*repeat=*/true));
  // The chord's keys are down until the user lets go, and no message says so.
  for (UINT vk : {VK_SPACE, VK_LCONTROL, VK_CONTROL, VK_LSHIFT}) {
    SCOPED_TRACE(vk);
    EXPECT_TRUE(GetAsyncKeyState(static_cast<int>(vk)) & 0x8000);
  }
  EXPECT_FALSE(GetAsyncKeyState(VK_LMENU) & 0x8000);
  win32sim::release_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE);
  // Covers the repeat too: neither it nor the release may have posted anything.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  for (UINT vk : {VK_SPACE, VK_LCONTROL, VK_CONTROL, VK_LSHIFT}) {
    SCOPED_TRACE(vk);
    EXPECT_FALSE(GetAsyncKeyState(static_cast<int>(vk)) & 0x8000);
  }
  EXPECT_FALSE(win32sim::press_hotkey(MOD_ALT, VK_SPACE));  // nobody holds it
  win32sim::release_hotkey(MOD_ALT, VK_SPACE);
}

TEST_F(HotkeyTest, AChordHasOneOwner) {
  ASSERT_TRUE(win32sim::register_hotkey_elsewhere(MOD_ALT, 'A'));
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_ALT | MOD_NOREPEAT, 'A'));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  EXPECT_FALSE(win32sim::press_hotkey(MOD_ALT, 'A'));  // theirs

  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_WIN, 'B'));
  EXPECT_FALSE(RegisterHotKey(nullptr, 2, MOD_WIN, 'B'));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  ASSERT_TRUE(UnregisterHotKey(nullptr, 1));
  EXPECT_FALSE(UnregisterHotKey(nullptr, 1));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_WIN, 'B'));
  // The chord is free again by now, so the error comes from the modifier bits and not from a
  // clash.
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, 0x0100, 'B'));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HotkeyTest, HotKeysGoToTheRegisteringThreadAndEndWithIt) {
  std::promise<DWORD> ready;
  std::vector<MSG> got;
  std::thread listener([&] {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    RegisterHotKey(nullptr, 5, MOD_ALT, (VK_F1 + 3));
    // Signalled after the registration, so the press on the main thread can't come too early.
    ready.set_value(GetCurrentThreadId());
    while (GetMessageW(&m, nullptr, 0, 0) > 0) got.push_back(m);
  });
  const DWORD thread_id = ready.get_future().get();
  EXPECT_NE(thread_id, GetCurrentThreadId());
  EXPECT_TRUE(win32sim::press_hotkey(MOD_ALT, (VK_F1 + 3)));
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_ALT, (VK_F1 + 3)));
  // Queued behind WM_HOTKEY, so the listener stores that message before its loop ends. After the
  // join, got can be read here without a lock.
  ASSERT_TRUE(PostThreadMessageW(thread_id, WM_QUIT, 0, 0));
  listener.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_HOTKEY);
  EXPECT_EQ(got[0].wParam, 5u);
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, (VK_F1 + 3)));
  EXPECT_FALSE(PostThreadMessageW(thread_id, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

}  // namespace
