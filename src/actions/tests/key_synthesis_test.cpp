/*
 * Sends key chords and text into simulated Windows input and compares what the system took with
 * the expected lists. The simulator's state is shared by the tests, so the fixture resets it
 * before and after each one. Refusals are armed with fail_send_input, which counts inputs from
 * that call on, or come from an elevated target. The last test goes one level up, from a
 * KeySynthesizer used directly to the operations that find it through the app handle and lock it.
 */
#include "actions/key_synthesis.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/testing/control.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "win32/testing/input.h"
#include "win32/testing/target.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

// A key going down (true) or up, as the system took it.
using Event = std::pair<UINT, bool>;

std::vector<Event> sent_key_events() {
  std::vector<Event> events;
  // SendInput has a flag for a release but none for a press, so a missing KEYEVENTF_KEYUP counts
  // as down.
  for (const INPUT& in : win32sim::sent_inputs())
    events.emplace_back(in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) == 0);
  return events;
}

// The keys the system saw go down and not up again.
std::vector<UINT> keys_left_down() {
  std::vector<UINT> down;
  for (const auto& [vk, is_down] : sent_key_events()) {
    // Erasing before the push lists a key pressed twice only once, so one release takes it off.
    // Control down, V down, V up leaves Control alone.
    std::erase(down, vk);
    if (is_down) down.push_back(vk);
  }
  return down;
}

class KeySynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_input(); }
  // This also runs after a failed ASSERT, so a focused target or an armed refusal does not reach
  // the next test.
  void TearDown() override {
    win32sim::focus_nothing();
    win32sim::reset_input();
  }

  // The simulator records each pause with the number of inputs sent before it.
  KeySynthesizer synthesizer() {
    // The callback returns at once, so no test waits out the hold. It captures the fixture, which
    // must therefore outlive the synthesizer.
    return KeySynthesizer(
        [this](Clock::duration d) { pauses.emplace_back(d, win32sim::sent_inputs().size()); });
  }

  std::vector<std::pair<Clock::duration, std::size_t>> pauses;
};

constexpr std::string_view kRefused =
    "SendInput accepted 0 of 1 inputs: Access is denied. (os error 5)";

TEST_F(KeySynthesisTest, SequencesSendTheirKeysAndReleaseWhatTheyPressedWhenAStepFails) {
  using Sequence = std::function<tl::expected<void, std::string>(KeySynthesizer&)>;
  const auto submit = [](AutoSubmitKey key) {
    // The key is captured by value because the returned function runs in the loop below, after
    // this call's argument is gone.
    return [key](KeySynthesizer& k) { return send_auto_submit_keys(k, key); };
  };
  const std::string press_modifier = "Failed to press modifier key";
  const std::string release_modifier = "Failed to release modifier key";
  const std::string press_return = "Failed to press Return key";
  const std::string release_return = "Failed to release Return key";
  // errors has one entry for each event: entry k is the message when input k is refused. In ctrl_v
  // the hold comes after three inputs, Control down, V down and V up, so Control is still held
  // during it.
  const struct {
    const char* name;
    Sequence run;
    std::vector<Event> events;
    std::optional<std::size_t> pause_after;  // inputs before the 100 ms hold
    std::vector<std::string> errors;         // of a failure at each input, in order
  } cases[] = {
      {"ctrl_v",
       send_ctrl_v,
       {{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}},
       3,
       {press_modifier, "Failed to click V key", "Failed to click V key", release_modifier}},
      {"shift_insert",
       send_shift_insert,
       {{VK_SHIFT, true}, {VK_INSERT, true}, {VK_INSERT, false}, {VK_SHIFT, false}},
       3,
       {"Failed to press Shift key", "Failed to click Insert key", "Failed to click Insert key",
        "Failed to release Shift key"}},
      {"ctrl_shift_v: Shift goes up before Control",
       send_ctrl_shift_v,
       {{VK_CONTROL, true},
        {VK_SHIFT, true},
        {'V', true},
        {'V', false},
        {VK_SHIFT, false},
        {VK_CONTROL, false}},
       4,
       {press_modifier, "Failed to press Shift key", "Failed to click V key",
        "Failed to click V key", "Failed to release Shift key", release_modifier}},
      {"enter",
       submit(AutoSubmitKey::Enter),
       {{VK_RETURN, true}, {VK_RETURN, false}},
       std::nullopt,
       {press_return, release_return}},
      {"ctrl_enter",
       submit(AutoSubmitKey::CtrlEnter),
       {{VK_CONTROL, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_CONTROL, false}},
       std::nullopt,
       {"Failed to press Control key", press_return, release_return,
        "Failed to release Control key"}},
      {"cmd_enter: the Windows key",
       submit(AutoSubmitKey::CmdEnter),
       {{VK_LWIN, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_LWIN, false}},
       std::nullopt,
       {"Failed to press Meta/Cmd key", press_return, release_return,
        "Failed to release Meta/Cmd key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_input();
    pauses.clear();
    KeySynthesizer keys = synthesizer();
    ASSERT_TRUE(c.run(keys));
    EXPECT_EQ(sent_key_events(), c.events);
    if (c.pause_after) {
      ASSERT_EQ(pauses.size(), 1u);
      EXPECT_EQ(pauses[0].first, 100ms);
      EXPECT_EQ(pauses[0].second, *c.pause_after);
    } else {
      EXPECT_TRUE(pauses.empty());
    }
    for (std::size_t k = 0; k < c.errors.size(); ++k) {
      SCOPED_TRACE(k);
      // The reset empties the list of sent inputs, so keys_left_down judges this run alone. With k
      // = 1 in ctrl_v, Control is down when V is refused, and Control must still be released. The
      // same is expected when the refused input is itself a release.
      win32sim::reset_input();
      win32sim::fail_send_input(static_cast<unsigned>(k));
      auto failed = c.run(keys);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), fmt::format("{}: {}", c.errors[k], kRefused));
      EXPECT_EQ(keys_left_down(), std::vector<UINT>{});
    }
  }
}

TEST_F(KeySynthesisTest, TextIsTypedWholeOrReportedAsFailed) {
  win32sim::focus_target();
  KeySynthesizer keys = synthesizer();
  // The microphone sign takes two UTF-16 units. Newline and tab must arrive as Enter and Tab
  // presses and still count in the received text.
  ASSERT_TRUE(keys.text("Zeile 1\nZeile 2\tfertig 🎙"));
  std::string long_text;
  for (int i = 0; i < 10'000; ++i) long_text += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(keys.text(long_text));
  ASSERT_TRUE(win32sim::wait_for_target());
  const auto got = win32sim::target_received();
  EXPECT_EQ(got.text, "Zeile 1\nZeile 2\tfertig 🎙" + long_text);
  EXPECT_EQ(got.chords, (std::vector<std::string>{"Enter", "Tab"}));

  // Part of the text taken is no success.
  win32sim::fail_send_input(0, 3);
  // Three letters make six inputs, a press and a release each. With three taken the call must
  // report failure, although part of the text went out.
  auto partial = keys.text("abc");
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message,
            "SendInput accepted 3 of 6 inputs: Access is denied. (os error 5)");
  EXPECT_TRUE(keys.text(""));
}

TEST_F(KeySynthesisTest, NothingReachesAnElevatedTarget) {
  win32sim::focus_target({.token = {.integrity_sid = {0x3000}}});
  KeySynthesizer keys = synthesizer();
  // Windows refuses input sent to a process of higher integrity. The very first press fails here,
  // so no key is down and none needs a release.
  auto chord = send_ctrl_v(keys);
  ASSERT_FALSE(chord);
  EXPECT_EQ(chord.error(), fmt::format("Failed to press modifier key: {}", kRefused));
  EXPECT_FALSE(keys.text("x"));
  EXPECT_TRUE(win32sim::sent_inputs().empty());
  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  EXPECT_EQ(win32sim::target_received().inputs_handled, 0u);
}

TEST_F(KeySynthesisTest, MainThreadOperationsNeedTheStateAndItsLock) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  const shell::AppHandle handle = app.handle();
  const std::string missing = "Input simulator state is not initialized";
  EXPECT_EQ(send_paste_chord(handle, PasteMethod::CtrlV).error(), missing);
  EXPECT_EQ(send_auto_submit(handle, AutoSubmitKey::Enter).error(), missing);
  EXPECT_EQ(type_text_directly(handle, "x").error(), missing);
  EXPECT_TRUE(win32sim::sent_inputs().empty());

  // The test keeps its own pointer to the managed state so that it can poison the lock further
  // down.
  auto state = std::make_shared<KeySynthesisState>(synthesizer());
  handle.manage(state);
  win32sim::focus_target();
  ASSERT_TRUE(send_paste_chord(handle, PasteMethod::ShiftInsert));
  ASSERT_TRUE(type_text_directly(handle, "hi"));
  ASSERT_TRUE(send_auto_submit(handle, AutoSubmitKey::CtrlEnter));
  EXPECT_EQ(send_paste_chord(handle, PasteMethod::Direct).error(),
            "Paste method Direct has no key chord");
  win32sim::fail_send_input(0);
  EXPECT_EQ(type_text_directly(handle, "x").error(),
            "Failed to send text directly: SendInput accepted 0 of 2 inputs: Access is denied. "
            "(os error 5)");
  ASSERT_TRUE(win32sim::wait_for_target());
  EXPECT_EQ(win32sim::target_received().chords,
            (std::vector<std::string>{"Shift+Insert", "Ctrl+Enter"}));

  // An exception that leaves the callback while the lock is held poisons it. Later operations must
  // then report the lock instead of sending keys.
  EXPECT_THROW(state->synthesizer.with([](KeySynthesizer&) { throw std::runtime_error("x"); },
                                       OnPoison::recover()),
               std::runtime_error);
  EXPECT_EQ(send_paste_chord(handle, PasteMethod::CtrlV).error(),
            "Failed to lock the input simulator: lock poisoned");
}

}  // namespace
}  // namespace noru
