/*
 * Checks the simulated focused application: tests send keyboard input with SendInput, wait until
 * the target has handled it, then compare the text, chords and pastes it recorded. A paste reads
 * the clipboard, where an OwnerWindow on its own thread supplies the text on request. Input,
 * clipboard and process tokens are shared state, so the fixture resets them around each test.
 */
#include "win32/testing/target.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "owner_window.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "win32/processthreads.h"
#include "win32/synch.h"
#include "win32/testing/clipboard.h"
#include "win32/testing/input.h"

namespace {

INPUT key(WORD vk, bool up = false) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// With KEYEVENTF_UNICODE the code unit travels in wScan and wVk stays 0, so no keyboard layout is
// involved.
INPUT unit(char16_t u, bool up = false) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = u;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

// Returns how many inputs were accepted; a blocked batch gives 0.
UINT send(std::vector<INPUT> inputs) {
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_input();
    win32sim::reset_clipboard();
    win32sim::reset_process_tokens();
  }
  void TearDown() override {
    win32sim::focus_nothing();
    win32sim::reset_input();
    win32sim::reset_clipboard();
    win32sim::reset_process_tokens();
  }
};

TEST_F(TargetTest, TypedUnitsReturnAndTabBecomeText) {
  win32sim::focus_target();
  const std::u16string typed = u"hé😀";
  std::vector<INPUT> inputs;
  // The emoji is a surrogate pair, so the text has 4 units and 8 inputs, and with the two keys 12.
  // The target has to join the pair again to record one character.
  for (char16_t u : typed) {
    inputs.push_back(unit(u));
    inputs.push_back(unit(u, true));
  }
  for (WORD vk : {WORD(VK_RETURN), WORD(VK_TAB)}) {
    inputs.push_back(key(vk));
    inputs.push_back(key(vk, true));
  }
  ASSERT_EQ(send(inputs), inputs.size());
  ASSERT_TRUE(win32sim::wait_for_target());
  const auto got = win32sim::target_received();
  EXPECT_EQ(got.text, "hé😀\n\t");
  EXPECT_EQ(got.chords, (std::vector<std::string>{"Enter", "Tab"}));
  EXPECT_TRUE(got.keys_down.empty());
  EXPECT_EQ(got.inputs_handled, inputs.size());
}

TEST_F(TargetTest, APasteChordReadsTheClipboardAsAnEditorDoes) {
  win32sim_test::OwnerWindow owner(u"from the owner");
  owner.offer_delayed_text();
  win32sim::focus_target();
  ASSERT_EQ(send({key(VK_CONTROL), key('V'), key('V', true), key(VK_CONTROL, true)}), 4u);
  // Neither key is released here, so both must appear in keys_down below.
  ASSERT_EQ(send({key(VK_SHIFT), key(VK_INSERT)}), 2u);
  ASSERT_TRUE(win32sim::wait_for_target());
  auto got = win32sim::target_received();
  EXPECT_EQ(got.chords, (std::vector<std::string>{"Ctrl+V", "Shift+Insert"}));
  EXPECT_EQ(got.pastes, (std::vector<std::string>{"from the owner", "from the owner"}));
  EXPECT_EQ(got.text, "from the ownerfrom the owner");
  EXPECT_EQ(got.keys_down, (std::vector<UINT>{VK_SHIFT, VK_INSERT}));
  EXPECT_EQ(owner.seen(), std::vector<UINT>{WM_RENDERFORMAT});  // rendered once, then kept

  // A target that never reads pastes nothing.
  win32sim::focus_target({.reads_per_paste = 0});
  ASSERT_EQ(send({key(VK_CONTROL), key(VK_SHIFT), key('V')}), 3u);
  ASSERT_TRUE(win32sim::wait_for_target());
  got = win32sim::target_received();
  EXPECT_EQ(got.chords, std::vector<std::string>{"Ctrl+Shift+V"});
  EXPECT_EQ(got.pastes, std::vector<std::string>{""});
  EXPECT_EQ(got.clipboard_reads, 0);
}

TEST_F(TargetTest, AnElevatedTargetReceivesNothing) {
  // The target's level, 0x3000, is above that of the sending process, so the whole batch is
  // refused and nothing is logged as sent.
  win32sim::focus_target({.process_id = 5200, .token = {.integrity_sid = {0x3000}}});
  EXPECT_EQ(send({unit(u'x'), unit(u'x', true)}), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(win32sim::sent_inputs().empty());
  EXPECT_EQ(win32sim::target_received().inputs_handled, 0u);

  HWND foreground = GetForegroundWindow();
  EXPECT_EQ(foreground, win32sim::target_window());
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(foreground, &pid), 0u);
  EXPECT_EQ(pid, 5200u);
  // Focusing the target also made its process known under the given id, so a caller can get from
  // the window to the process.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  EXPECT_NE(process, nullptr);
  CloseHandle(process);

  win32sim::focus_nothing();
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(send({unit(u'x')}), 1u);  // into nothing
}

}  // namespace
