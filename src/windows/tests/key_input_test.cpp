/*
 * Sends key events through a simulated SendInput and inspects the recorded inputs, then makes the
 * call accept only part of them to check the error text.
 */
#include "windows/key_input.h"

#include <vector>

#include <gtest/gtest.h>

#include "win32/hotkey.h"
#include "win32/testing/input.h"

namespace noru {
namespace {

TEST(KeyInput, EventsBecomeOneCallOfKeyboardInputs) {
  win32sim::reset_input();
  // An extended virtual key, then one character pressed and released, so each of the three flags
  // appears at least once.
  const KeyEvent events[] = {
      {VK_INSERT, false, false, true}, {u'é', true, false, false}, {u'é', true, true, false}};
  ASSERT_TRUE(send_key_events(events));
  const auto sent = win32sim::sent_inputs();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].ki.wVk, VK_INSERT);
  EXPECT_EQ(sent[0].ki.dwFlags, KEYEVENTF_EXTENDEDKEY);
  EXPECT_EQ(sent[1].ki.wVk, 0);
  EXPECT_EQ(sent[1].ki.wScan, u'é');
  EXPECT_EQ(sent[1].ki.dwFlags, KEYEVENTF_UNICODE);
  EXPECT_EQ(sent[2].ki.dwFlags, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
  // An empty span succeeds without a SendInput call.
  EXPECT_TRUE(send_key_events({}));

  // A part accepted is a failure, in the system's words.
  win32sim::fail_send_input(0, 1);
  auto partial = send_key_events(events);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message,
            "SendInput accepted 1 of 3 inputs: Access is denied. (os error 5)");
  // The recorded inputs are global to the simulation, so they are cleared for later tests.
  win32sim::reset_input();
}

}  // namespace
}  // namespace noru
