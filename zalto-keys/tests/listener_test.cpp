/*
 * Runs the real hook thread against simulated Windows input and checks what is swallowed, which
 * events come out and how hooks are installed and removed. Tests inject input from the test
 * thread, look at the outcome of the hook call at once, then read the resulting events from the
 * listener's or manager's channel. The simulated input state is shared by the tests, so the
 * fixture resets it after each one. Injection has to wait until the hooks are in, which happens on
 * another thread.
 */
#include "zalto_keys/listener.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "noru_test/eventually.h"
#include "win32/hotkey.h"
#include "win32/testing/input.h"
#include "zalto_keys/manager.h"

namespace zalto_keys {
namespace {

using M = Modifiers;
using win32sim::KeyInput;

using noru::test_support::eventually;

KeyInput down(DWORD vk, DWORD scan = 0) { return {WM_KEYDOWN, vk, scan}; }
KeyInput up(DWORD vk, DWORD scan = 0) { return {WM_KEYUP, vk, scan}; }

class ListenerTest : public ::testing::Test {
 protected:
  // Listeners that are locals of a test body are already destroyed here, so their hook threads
  // have been joined before the reset.
  void TearDown() override { win32sim::reset_input(); }

  HookListener start(std::initializer_list<Hotkey> blocked) {
    set_ = std::make_shared<BlockingSet>(std::unordered_set<Hotkey>(blocked));
    auto listener = spawn_hook_listener(set_);
    // The mouse hook is installed after the keyboard hook, so seeing it means both are in.
    EXPECT_TRUE(eventually([] { return win32sim::installed_hooks(WH_MOUSE_LL) == 1; }));
    return listener;
  }
  std::shared_ptr<BlockingSet> set_;
};

// Falls back to a default KeyEvent after a timeout, so the caller's comparison fails instead of
// reading a missing value.
KeyEvent next(HookListener& l) {
  auto e = l.recv_timeout(std::chrono::milliseconds(1000));
  EXPECT_TRUE(e.has_value());
  return e.value_or(KeyEvent{});
}

TEST_F(ListenerTest, CtrlSpaceIsSwallowedAndReported) {
  auto l = start({Hotkey{M::CTRL, Key::Space}});
  EXPECT_FALSE(win32sim::inject_key(down(VK_LCONTROL)).swallowed);
  // The fields are the modifiers held after the event, the key if there is one, whether it went
  // down, and the modifier that changed.
  EXPECT_EQ(next(l), (KeyEvent{M::CTRL_LEFT, std::nullopt, true, M::CTRL_LEFT}));
  EXPECT_TRUE(win32sim::inject_key(down(VK_SPACE)).swallowed);
  // The listener swallows and reports repeats too, hence two down events below; reducing them to
  // one press is the manager's work.
  EXPECT_TRUE(win32sim::inject_key(down(VK_SPACE)).swallowed);  // auto-repeat
  EXPECT_TRUE(win32sim::inject_key(up(VK_SPACE)).swallowed);
  EXPECT_EQ(next(l), (KeyEvent{M::CTRL_LEFT, Key::Space, true, std::nullopt}));
  EXPECT_EQ(next(l), (KeyEvent{M::CTRL_LEFT, Key::Space, true, std::nullopt}));
  EXPECT_EQ(next(l), (KeyEvent{M::CTRL_LEFT, Key::Space, false, std::nullopt}));
  // With Shift also held the chord does not match.
  win32sim::inject_key(down(VK_LSHIFT));
  EXPECT_FALSE(win32sim::inject_key(down(VK_SPACE)).swallowed);
  win32sim::inject_key(up(VK_SPACE));
  win32sim::inject_key(up(VK_LSHIFT));
  EXPECT_FALSE(win32sim::inject_key(up(VK_LCONTROL)).swallowed);
  // Swallowing a Ctrl chord sends no input of its own, unlike the Alt and Win cases in the next
  // test.
  EXPECT_TRUE(win32sim::sent_inputs().empty());
}

TEST_F(ListenerTest, MenuMaskGoesOutOncePerAltHoldAndTheWinKeyAloneIsSwallowed) {
  auto l = start({Hotkey{M::OPT, Key::Space}, Hotkey{M::CMD, std::nullopt}});
  win32sim::set_send_input_feedback(true);
  win32sim::inject_key(down(VK_LMENU));
  EXPECT_TRUE(win32sim::inject_key(down(VK_SPACE)).swallowed);
  EXPECT_TRUE(win32sim::inject_key(down(VK_SPACE)).swallowed);
  // One press and one release, although Space was swallowed twice: the mask goes out once for this
  // Alt hold.
  ASSERT_EQ(win32sim::sent_inputs().size(), 2u);
  const INPUT first = win32sim::sent_inputs()[0];
  EXPECT_EQ(first.ki.wVk, 0xE8);
  EXPECT_EQ(win32sim::sent_inputs()[1].ki.dwFlags, KEYEVENTF_KEYUP);
  for (const auto& o : win32sim::flush_sent_input()) EXPECT_FALSE(o.swallowed);  // the marker
  win32sim::inject_key(up(VK_SPACE));
  win32sim::inject_key(up(VK_LMENU));
  win32sim::inject_key(down(VK_LMENU));
  win32sim::inject_key(down(VK_SPACE));
  // Alt was let go and pressed again, so a second mask of two inputs brings the count from 2 to 4.
  EXPECT_EQ(win32sim::sent_inputs().size(), 4u);
  win32sim::inject_key(up(VK_SPACE));
  win32sim::inject_key(up(VK_LMENU));

  EXPECT_TRUE(win32sim::inject_key(down(VK_LWIN)).swallowed);
  EXPECT_TRUE(win32sim::inject_key(down(VK_LWIN)).swallowed);
  EXPECT_TRUE(win32sim::inject_key(up(VK_LWIN)).swallowed);
  // The repeated Win key-down adds just one more pair, from 4 to 6.
  EXPECT_EQ(win32sim::sent_inputs().size(), 6u);

  // With one of the mask's two inputs accepted, the injection counts as failed and is reported.
  win32sim::set_send_input_accepts(1);
  testing::internal::CaptureStderr();
  win32sim::inject_key(down(VK_RWIN));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zalto-keys: menu mask injection failed\n");
}

TEST_F(ListenerTest, AltGrStaleModifiersMouseAndUnmappedKeys) {
  auto l = start({});
  win32sim::inject_key(down(VK_LCONTROL, 0x21D));  // AltGr's fake Ctrl: no event
  win32sim::inject_key(down(VK_RMENU));
  // The first event is already the right Alt, and it carries no Ctrl, so the fake Ctrl left no
  // trace in the modifiers either.
  EXPECT_EQ(next(l), (KeyEvent{M::OPT_RIGHT, std::nullopt, true, M::OPT_RIGHT}));
  win32sim::inject_key(down('E'));
  EXPECT_EQ(next(l), (KeyEvent{M::OPT_RIGHT, Key::E, true, std::nullopt}));

  // Right Alt let go while the hook saw nothing: the next key releases it.
  win32sim::set_key_state(VK_RMENU, false);
  win32sim::set_key_state(VK_LCONTROL, false);
  win32sim::inject_key({WM_KEYDOWN, 0xC0, 0x29});  // the key left of 1, any layout
  // One injected key gives two events: first the release of the stale modifier, then the key
  // itself with no modifiers held.
  EXPECT_EQ(next(l), (KeyEvent{{}, std::nullopt, false, M::OPT_RIGHT}));
  EXPECT_EQ(next(l), (KeyEvent{{}, Key::Grave, true, std::nullopt}));

  win32sim::inject_key(down(0x15));          // unmapped
  win32sim::inject_mouse({WM_LBUTTONDOWN});  // no modifier: not a key
  win32sim::inject_mouse({WM_MBUTTONDOWN});
  // Getting the middle button as the very next event shows that the two inputs before it produced
  // none.
  EXPECT_EQ(next(l), (KeyEvent{{}, Key::MouseMiddle, true, std::nullopt}));
  // For X buttons, the high word of the mouse data says which one it is.
  win32sim::inject_mouse({WM_XBUTTONUP, DWORD{XBUTTON2} << 16});
  EXPECT_EQ(next(l), (KeyEvent{{}, Key::MouseX2, false, std::nullopt}));
  EXPECT_FALSE(l.try_recv().has_value());
}

TEST_F(ListenerTest, ResumeAndUnlockReArmLockOnlyResets) {
  // Held in an optional so that the test can destroy the listener before its last check.
  std::optional<HookListener> l = start({Hotkey{M::CTRL | M::SHIFT, std::nullopt}});
  win32sim::inject_key(down(VK_LCONTROL));
  EXPECT_TRUE(win32sim::inject_key(down(VK_LSHIFT)).swallowed);
  const auto installs = [] {
    int n = 0;
    for (const auto& r : win32sim::hook_log()) n += r.installed ? 1 : 0;
    return n;
  };
  testing::internal::CaptureStderr();
  // Sent notices reach the window procedure directly, while posted ones pass through the thread's
  // message loop; the test uses both routes.
  win32sim::notify_session_change(WTS_SESSION_LOCK, win32sim::Delivery::Sent);
  win32sim::notify_session_change(WTS_SESSION_LOGON, win32sim::Delivery::Posted);
  win32sim::broadcast_power(PBT_APMSUSPEND, win32sim::Delivery::Posted);
  // Long enough for several rounds of the hook loop, which waits at most 10 ms, so a wrong re-arm
  // would show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(installs(), 2);
  // The lock cleared the swallowed Shift, whose key-down the system never saw: it is stale.
  EXPECT_FALSE(win32sim::inject_key(up(VK_LSHIFT)).swallowed);

  win32sim::broadcast_power(PBT_APMRESUMEAUTOMATIC, win32sim::Delivery::Sent);
  // The new pair goes in, then the old pair comes out.
  EXPECT_TRUE(eventually([&] { return installs() == 4 && win32sim::hook_log().size() >= 6; }));
  // Entries 0 and 1 are the first installs, 2 and 3 the new pair, 4 and 5 the removal of the old
  // pair.
  const auto log = win32sim::hook_log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_TRUE(log[2].installed && log[3].installed);  // the new pair before the old goes
  EXPECT_FALSE(log[4].installed || log[5].installed);
  EXPECT_EQ(win32sim::installed_hooks(WH_KEYBOARD_LL), 1);
  l.reset();  // the line follows the unhooks: join the hook thread before reading it
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zalto-keys: re-armed hooks after session/power change\n");
}

TEST_F(ListenerTest, FailedKeyboardHookEndsTheListener) {
  // The system text ends in a line break, which must not show up in the printed line.
  win32sim::fail_hook_install(WH_KEYBOARD_LL, ERROR_ACCESS_DENIED, 0, u"Access is denied.\r\n");
  testing::internal::CaptureStderr();
  auto l = spawn_hook_listener(nullptr);
  auto e = l.recv_timeout(std::chrono::milliseconds(2000));
  ASSERT_FALSE(e.has_value());
  // The hook thread gives up its sender when it ends, so the reader learns of the failure without
  // waiting out the 2 seconds. The error line is written before that, so it can be read right
  // away.
  EXPECT_EQ(e.error().kind, HotkeyErrorKind::EventLoopNotRunning);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to install keyboard hook: Access is denied. (os error 5)\n");
  EXPECT_EQ(win32sim::installed_hooks(WH_MOUSE_LL), 0);
}

TEST_F(ListenerTest, DropRemovesEverythingAndTwoListenersBothSeeInput) {
  {
    auto a = spawn_hook_listener(nullptr);
    auto b = spawn_hook_listener(nullptr);
    ASSERT_TRUE(eventually([] { return win32sim::installed_hooks(WH_MOUSE_LL) == 2; }));
    // Each hook thread makes its watcher window after its hooks.
    EXPECT_TRUE(
        eventually([] { return win32sim::windows_of_class(u"ZaltoKeysSystemWatcher") == 2; }));
    // Each listener has its own keyboard hook, and the first passes the key on to the second.
    EXPECT_EQ(win32sim::inject_key(down('A')).hooks_called, 2);
    EXPECT_EQ(next(a).key, Key::A);
    EXPECT_EQ(next(b).key, Key::A);
  }
  // No waiting is needed: leaving the block joined both hook threads, which clean up before they
  // end.
  EXPECT_EQ(win32sim::installed_hooks(WH_KEYBOARD_LL), 0);
  EXPECT_EQ(win32sim::windows_of_class(u"ZaltoKeysSystemWatcher"), 0);
  EXPECT_EQ(win32sim::session_registrations(), 0);
}

TEST_F(ListenerTest, ManagerPressesAndReleasesRegisteredHotkeys) {
  auto manager = HotkeyManager::create();
  ASSERT_TRUE(manager.has_value());
  ASSERT_TRUE(eventually([] { return win32sim::installed_hooks(WH_MOUSE_LL) == 1; }));
  EXPECT_EQ(manager->register_hotkey({M::CTRL, Key::Space})->value, 0u);
  EXPECT_EQ(manager->register_hotkey({M::CTRL_LEFT, Key::Space})->value, 1u);
  auto dup = manager->register_hotkey({M::CTRL, Key::Space});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  EXPECT_EQ(manager->unregister(HotkeyId{7}).error().message(),
            "Hotkey with id HotkeyId(7) not found");

  // Events arrive from the dispatch thread, so this polls until one is there. Id 99 is not handed
  // out in this test, so a missing event fails the comparison.
  const auto take = [&] {
    std::optional<HotkeyEvent> e;
    eventually([&] { return (e = manager->poll_event()).has_value(); });
    return e.value_or(HotkeyEvent{HotkeyId{99}});
  };
  win32sim::inject_key(down(VK_LCONTROL));
  EXPECT_TRUE(win32sim::inject_key(down(VK_SPACE)).swallowed);
  // This repeat must not give a second Pressed; if it did, the Released checks below would meet it
  // first.
  win32sim::inject_key(down(VK_SPACE));
  EXPECT_EQ(take(), (HotkeyEvent{HotkeyId{0}, HotkeyState::Pressed}));
  EXPECT_EQ(take(), (HotkeyEvent{HotkeyId{1}, HotkeyState::Pressed}));
  win32sim::inject_key(up(VK_LCONTROL));  // modifier first releases both
  EXPECT_EQ(take(), (HotkeyEvent{HotkeyId{0}, HotkeyState::Released}));
  EXPECT_EQ(take(), (HotkeyEvent{HotkeyId{1}, HotkeyState::Released}));
  win32sim::inject_key(up(VK_SPACE));
  ASSERT_TRUE(manager->unregister(HotkeyId{0}).has_value());
  // Id 0 is free again but is not reused, so the same hotkey now gets 2.
  EXPECT_EQ(manager->register_hotkey({M::CTRL, Key::Space})->value, 2u);
  // Gives a stray event time to arrive before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(manager->poll_event().has_value());
}

// 10,000 key events as fast as the input comes (faster than 10,000 a second): every one is
// swallowed and turns into its HotkeyEvent, in order.
TEST_F(ListenerTest, NoEventIsLostUnderABurst) {
  constexpr int kEvents = 10'000;
  auto manager = HotkeyManager::create();
  ASSERT_TRUE(manager.has_value());
  ASSERT_TRUE(eventually([] { return win32sim::installed_hooks(WH_MOUSE_LL) == 1; }));
  ASSERT_TRUE(manager->register_hotkey({M::CTRL, Key::Space}).has_value());
  // Ctrl stays down for the whole burst, so every Space event belongs to the chord.
  win32sim::inject_key(down(VK_LCONTROL));
  int swallowed = 0;
  for (int i = 0; i < kEvents; ++i) {
    // Even rounds press and odd rounds release, which is the order the events are checked against
    // below.
    const auto outcome = win32sim::inject_key(i % 2 ? up(VK_SPACE) : down(VK_SPACE));
    swallowed += outcome.swallowed && outcome.hooks_called == 1;
  }
  EXPECT_EQ(swallowed, kEvents);
  int in_order = 0;
  for (int i = 0; i < kEvents; ++i) {
    auto e = manager->wait_event(std::chrono::milliseconds(5000));
    // Stops at the first gap; otherwise a loss could cost 5 seconds for each remaining round.
    if (!e) break;
    in_order += e->state == (i % 2 ? HotkeyState::Released : HotkeyState::Pressed);
  }
  EXPECT_EQ(in_order, kEvents);
  // A zero timeout just looks: after the expected events, none may be left over.
  EXPECT_FALSE(manager->wait_event(std::chrono::milliseconds(0)).has_value());
  win32sim::inject_key(up(VK_LCONTROL));
}

}  // namespace
}  // namespace zalto_keys
