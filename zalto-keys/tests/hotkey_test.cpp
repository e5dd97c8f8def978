/*
 * Pins down how hotkeys are parsed, printed, compared and matched against live modifiers, and how
 * errors are worded. Tables of cases drive the parsing and matching tests, and a loop over the
 * whole key range checks that printed text parses back to the same value. Equality and matching
 * are tested apart because they differ: equality looks at exact bits, while matching lets a plain
 * modifier stand for either side.
 */
#include "zalto_keys/hotkey.h"

#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace zalto_keys {
namespace {

using M = Modifiers;

// Empty pieces between plus signs are skipped, so "ctrl++a" is Ctrl+A and "ctrl+" is Ctrl alone.
// Naming both sides, as in "lopt+ropt", gives the same bits as "opt".
TEST(ParseHotkey, AcceptsTheWrittenForms) {
  const struct {
    std::string text;
    Modifiers modifiers;
    std::optional<Key> key;
    // The expected text has one spelling and one modifier order whatever the input used:
    // "super_left+shift_right+k" comes back as "ShiftRight+CmdLeft+K".
    std::string printed;
  } cases[] = {
      {"ctrl+space", M::CTRL, Key::Space, "Ctrl+Space"},
      {"CTRL+SPACE", M::CTRL, Key::Space, "Ctrl+Space"},
      {"ctrl++a", M::CTRL, Key::A, "Ctrl+A"},
      {"ctrl+", M::CTRL, std::nullopt, "Ctrl"},
      {"ctrl+ space", M::CTRL, Key::Space, "Ctrl+Space"},
      {"  a+ctrl \t", M::CTRL, Key::A, "Ctrl+A"},
      {"lctrl+ctrl", M::CTRL, std::nullopt, "Ctrl"},
      {"ALT+F4", M::OPT, Key::F4, "Opt+F4"},
      {"altgr+e", M::OPT_RIGHT, Key::E, "OptRight+E"},
      {"super_left+shift_right+k", M::CMD_LEFT | M::SHIFT_RIGHT, Key::K, "ShiftRight+CmdLeft+K"},
      {"mouse4", {}, Key::MouseX1, "MouseX1"},
      {"esc", {}, Key::Escape, "Escape"},
      {"escape", {}, Key::Escape, "Escape"},
      {"ctrl+mousex1", M::CTRL, Key::MouseX1, "Ctrl+MouseX1"},
      {"fn+f13", M::FN, Key::F13, "Fn+F13"},
      {"keypadplus", {}, Key::KeypadPlus, "KeypadPlus"},
      {"shift+leftarrow", M::SHIFT, Key::LeftArrow, "Shift+Left"},
      {"ctrl+\\", M::CTRL, Key::Backslash, "Ctrl+\\"},
      {"opt+§", M::OPT, Key::Section, "Opt+§"},
      {"かな", {}, Key::JisKana, "Kana"},
      {"\u3000win+\u212A\u00A0", M::CMD, Key::K, "Cmd+K"},  // ideographic space, KELVIN SIGN
      {"lopt+ropt+ctrlleft", M::OPT | M::CTRL_LEFT, std::nullopt, "CtrlLeft+Opt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_hotkey(c.text);
    // The checks below dereference got, so a failed parse must end the test here.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->modifiers, c.modifiers);
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(to_string(*got), c.printed);
  }
}

// Spaces are tolerated around keys but not after a modifier: "ctrl + space" fails on "ctrl ",
// reported trimmed as an unknown key. A plus sign splits the text even after "keypad", which is
// why that key is written "keypadplus".
TEST(ParseHotkey, RefusesWithTheKindAndMessage) {
  const struct {
    std::string text;
    HotkeyErrorKind kind;
    std::string message;
  } cases[] = {
      {"", HotkeyErrorKind::EmptyHotkey,
       "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"  \t ", HotkeyErrorKind::EmptyHotkey, ""},
      {"+", HotkeyErrorKind::EmptyHotkey, ""},
      {"++", HotkeyErrorKind::EmptyHotkey, ""},
      {"a+b", HotkeyErrorKind::InvalidFormat,
       "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"a+ b", HotkeyErrorKind::InvalidFormat,
       "Invalid hotkey format: Multiple keys specified: already have a key, found ' b'"},
      {"ctrl+foo", HotkeyErrorKind::UnknownKey, "Unknown key: foo"},
      {"ctrl+ Foo ", HotkeyErrorKind::UnknownKey, "Unknown key: Foo"},
      {"ctrl + space", HotkeyErrorKind::UnknownKey, "Unknown key: ctrl"},
      {"keypad+", HotkeyErrorKind::UnknownKey, "Unknown key: keypad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_hotkey(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind);
    // An empty message in the table means that only the kind is checked for that row.
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

TEST(HotkeyText, EveryKeyWithModifierSetsRoundTrips) {
  const Modifiers sets[] = {
      {}, M::CTRL, M::CTRL_LEFT, M::OPT_RIGHT | M::SHIFT, M::CMD | M::FN, Modifiers{0x1FF}};
  // The cast relies on the Key values running from 0 to kKeyCount - 1 without gaps.
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    for (Modifiers m : sets) {
      const Hotkey hotkey{m, static_cast<Key>(i)};
      const std::string text = to_string(hotkey);
      SCOPED_TRACE(text);
      auto back = parse_hotkey(text);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(*back, hotkey);
    }
  }
  // The empty hotkey stays out of the loop above, since a hotkey needs at least a key or a
  // modifier to be parsed.
  EXPECT_EQ(to_string(Hotkey{}), "(none)");
  EXPECT_EQ(to_string(M::CTRL_LEFT | M::OPT_LEFT), "CtrlLeft+OptLeft");
  EXPECT_EQ(to_string(Modifiers{}), "");
}

TEST(Hotkey, EqualityAndHashAreOnTheRawBits) {
  const Hotkey either{M::CTRL, Key::Space};
  const Hotkey left{M::CTRL_LEFT, Key::Space};
  EXPECT_NE(either, left);
  // Three entries survive because plain Ctrl and left Ctrl differ in their bits, even though a
  // held left Ctrl matches both.
  std::unordered_set<Hotkey> set{either, left, Hotkey{M::CTRL, std::nullopt}};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(*parse_hotkey("control+SPACE")), 1u);
}

// Each modifier family is judged by itself. Plain Ctrl accepts either side, CtrlLeft needs the
// left one but tolerates the right beside it, and a held family the hotkey does not name spoils
// the match, as Shift does for plain Ctrl. Fn has no sides and must agree exactly.
TEST(ModifiersMatch, FollowsTheFamilyRules) {
  const struct {
    Modifiers hotkey;
    Modifiers live;
    bool match;
  } cases[] = {
      {M::CTRL, M::CTRL, true},
      {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M::CTRL_LEFT, M::CTRL, true},
      {M::CTRL_RIGHT, M::CTRL_LEFT, false},
      {M::CTRL, M::CTRL_LEFT | M::SHIFT_LEFT, false},
      {M::CTRL | M::SHIFT, M::CTRL_LEFT | M::SHIFT_RIGHT, true},
      {{}, {}, true},
      {{}, M::OPT_LEFT, false},
      {M::OPT, M::OPT | M::FN, false},
      {M::OPT | M::FN, M::OPT_RIGHT | M::FN, true},
      {M::CMD, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.hotkey) + " / " + to_string(c.live));
    EXPECT_EQ(modifiers_match(c.hotkey, c.live), c.match);
  }
}

TEST(HotkeyError, MessagesNameTheirPayload) {
  EXPECT_EQ(HotkeyError::not_found(HotkeyId{7}).message(), "Hotkey with id HotkeyId(7) not found");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(
      (HotkeyError{HotkeyErrorKind::AlreadyRegistered, "Ctrl+Space (id: HotkeyId(0))"}.message()),
      "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  EXPECT_EQ(HotkeyError{HotkeyErrorKind::MutexPoisoned}.message(),
            "Internal error: Mutex poisoned");
  EXPECT_EQ(HotkeyError{HotkeyErrorKind::Timeout}.message(), "Operation timed out");
  EXPECT_EQ(HotkeyError{HotkeyErrorKind::EventLoopNotRunning}.message(), "Event loop not running");
}

}  // namespace
}  // namespace zalto_keys
