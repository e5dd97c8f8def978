/*
 * Exercises shortcut text parsing, the clipboard, global hot keys and the autostart registry entry
 * against a simulated Win32 layer, so no test touches the real desktop. Plugin tests build an
 * application, send an operation by name with JSON arguments and compare the reply, while others
 * call the underlying functions directly. The simulated clipboard, hot keys, keyboard and registry
 * outlive a single test, so the fixtures reset them, and the clipboard and registry fixtures first
 * check that nothing was left open. Tests that involve a second thread synchronise through a fake
 * clock, a promise or a round trip to that thread, not by sleeping.
 */
#include "shell/plugins/plugins_win32.h"

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "shell/testing/control.h"
#include "win32/hotkey.h"
#include "win32/testing/clipboard.h"
#include "win32/testing/hotkey.h"
#include "win32/testing/input.h"
#include "win32/testing/registry.h"

namespace noru::shell {
namespace {

using testing::Control;
using ::testing::ElementsAre;
using testing::EmittedEvent;
using ::testing::IsEmpty;

// Names match in any letter case, and spaces around a part are dropped: " Super + option + digit7
// " gives MOD_WIN | MOD_ALT with '7'. Several spellings share one modifier (Super, Meta and Win
// all give MOD_WIN), and a key without modifiers is a valid chord.
TEST(ParseShortcut, ReadsChords) {
  const struct {
    std::string_view text;
    ShortcutChord chord;
  } cases[] = {
      {"CommandOrControl+Shift+Space", {MOD_CONTROL | MOD_SHIFT, VK_SPACE}},
      {"Alt+F4", {MOD_ALT, VK_F1 + 3}},
      {"ctrl+alt+KeyA", {MOD_CONTROL | MOD_ALT, 'A'}},
      {" Super + option + digit7 ", {MOD_WIN | MOD_ALT, '7'}},
      {"CmdOrCtrl+Meta+F24", {MOD_CONTROL | MOD_WIN, VK_F24}},
      {"Control+Win+PageDown", {MOD_CONTROL | MOD_WIN, VK_NEXT}},
      {"Shift+ArrowLeft", {MOD_SHIFT, VK_LEFT}},
      {"Ctrl+Backspace", {MOD_CONTROL, VK_BACK}},
      {"Ctrl+Comma", {MOD_CONTROL, VK_OEM_COMMA}},
      {"Ctrl+/", {MOD_CONTROL, VK_OEM_2}},
      {"Ctrl+BracketRight", {MOD_CONTROL, VK_OEM_6}},
      {"Escape", {0, VK_ESCAPE}},
      {"z", {0, 'Z'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_shortcut(c.text), c.chord);
  }
}

// Each refusal has its own reason, and the message quotes the text exactly as it was passed in.
// "Ctrl+" counts as having an empty part, not as lacking a key, which is the answer for
// "Ctrl+Shift".
TEST(ParseShortcut, RefusesWithTheReason) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "invalid shortcut ``: it is empty"},
      {"Ctrl+Shift", "invalid shortcut `Ctrl+Shift`: it has no key besides the modifiers"},
      {"Ctrl+", "invalid shortcut `Ctrl+`: a part between two \"+\" is empty"},
      {"Ctrl+Foo", "invalid shortcut `Ctrl+Foo`: unknown key `Foo`"},
      {"F25", "invalid shortcut `F25`: unknown key `F25`"},
      {"A+B", "invalid shortcut `A+B`: more than one key (`A` and `B`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_shortcut(c.text);
    // Must be fatal, because the lines below read error(), which is only valid when there is no
    // value.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, c.message);
  }
}

// Modifiers come out in the fixed order Ctrl, Alt, Shift, Super, however the flags were combined.
// Aliases collapse to one spelling, so "cmdorctrl+keyq" comes back as "Ctrl+Q".
TEST(FormatShortcut, WritesTheTextForm) {
  EXPECT_EQ(format_shortcut({MOD_WIN | MOD_SHIFT | MOD_ALT | MOD_CONTROL, VK_SPACE}),
            "Ctrl+Alt+Shift+Super+Space");
  EXPECT_EQ(format_shortcut(*parse_shortcut("cmdorctrl+keyq")), "Ctrl+Q");
  EXPECT_EQ(format_shortcut({0, VK_F1 + 11}), "F12");
  EXPECT_EQ(format_shortcut({MOD_ALT, VK_OEM_4}), "Alt+BracketLeft");
}

TEST(FormatShortcut, ParseReadsBackEveryKey) {
  int keys = 0;
  // Tries every one-byte virtual key code with no modifiers and with two modifier pairs, so a key
  // whose written name the parser does not accept shows up here.
  for (UINT vk = 0; vk < 256; ++vk) {
    for (UINT modifiers : {0u, MOD_CONTROL | MOD_SHIFT, MOD_ALT | MOD_WIN}) {
      const ShortcutChord chord{modifiers, vk};
      const std::string text = format_shortcut(chord);
      if (text.find("0x") != std::string::npos) continue;  // not a key the syntax names
      SCOPED_TRACE(text);
      EXPECT_EQ(parse_shortcut(text), chord);
      // Adds one only in the pass without modifiers, so a key counts once and not three times.
      keys += modifiers == 0;
    }
  }
  // 86 keys: the letters, the digits, F1 to F24 and 26 others. The loop skips codes that format as
  // hexadecimal, so without this total a key that lost its name would go unnoticed.
  EXPECT_EQ(keys, 26 + 10 + 24 + 26);
}

// One application and a way to call a plugin's operations as a page of `window` would.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = control_.build();
    // A fatal failure in SetUp makes the framework skip the test body, so tests can use app_
    // unchecked.
    ASSERT_TRUE(app.has_value());
    app_.emplace(std::move(*app));
  }
  AppHandle handle() const { return app_->handle(); }

  CallAnswer call(const Plugin& plugin, std::string op,
                  nlohmann::json args = nlohmann::json::object(), std::string window = "main") {
    // Shared with the reply callback, so the promise lives as long as either side needs it. A
    // second reply to the same call would make set_value throw.
    auto answer = std::make_shared<std::promise<CallAnswer>>();
    auto got = answer->get_future();
    ReplyChannel reply([answer](CallAnswer a) { answer->set_value(std::move(a)); });
    // The operation is looked up before the arguments are built, as C++17 guarantees, so moving op
    // into the call cannot disturb the lookup. An unknown name throws from at().
    plugin.operations.at(op)(PluginCall{std::move(op), std::move(args), handle(), std::move(window),
                                        nullptr, nullptr, std::move(reply)});
    // Has to come before get(): work queued on the pool runs here on the test's own thread, and
    // waiting first would block forever.
    control_.run_until_idle();  // the blocking pool, in manual mode
    return got.get();
  }

  // Declared before app_, so the application is destroyed first and the control it was built from
  // last.
  Control control_;
  // Optional so that it can be filled in SetUp and destroyed early by a fixture that needs the
  // application gone before its own clean-up.
  std::optional<App> app_;
};

// Adds a leak check to every clipboard test: whatever path was taken, failures included, the
// clipboard must end up closed with no memory block still owned by the caller.
class ClipboardPluginTest : public PluginTest {
 protected:
  void SetUp() override {
    win32sim::reset_clipboard();
    PluginTest::SetUp();
  }
  void TearDown() override {
    EXPECT_FALSE(win32sim::is_clipboard_open());
    // A successful SetClipboardData hands the block to the system, while a write that fails before
    // that point must free it itself. This count covers both cases.
    EXPECT_EQ(win32sim::global_blocks_owned_by_callers(), 0u);
    win32sim::reset_clipboard();
  }
  Plugin plugin_ = clipboard_manager_plugin();
};

TEST_F(ClipboardPluginTest, WritesAndReadsTextAsUtf8) {
  EXPECT_EQ(plugin_.identifier, "clipboard-manager");
  EXPECT_EQ(plugin_.ns, "clipboard");
  // The reply is JSON text, so success without a result is the four letters null, and a string
  // result carries its quotes. The microphone sign lies outside the basic plane: four bytes in
  // UTF-8 and a surrogate pair in UTF-16.
  EXPECT_EQ(call(plugin_, "write_text", {{"text", "Grüße, 世界 🎙"}}), CallAnswer("null"));
  EXPECT_EQ(win32sim::clipboard_text(), u"Grüße, 世界 🎙");

  win32sim::set_clipboard_text(u"naïve — text");
  EXPECT_EQ(call(plugin_, "read_text"), CallAnswer("\"naïve — text\""));
  win32sim::clear_clipboard();
  // Having no text is an empty string and not an error, unlike an image read, which answers
  // NotFound.
  EXPECT_EQ(call(plugin_, "read_text"), CallAnswer("\"\""));
  EXPECT_EQ(win32sim::clipboard_opens(), win32sim::clipboard_closes());
}

// A missing key and a value of the wrong type are told apart in the message, and both name the
// argument and the full command.
TEST_F(ClipboardPluginTest, WriteNeedsATextArgument) {
  EXPECT_EQ(call(plugin_, "write_text", nlohmann::json::object()),
            CallAnswer(tl::unexpect,
                       "invalid args `text` for command `clipboard:write_text`: command "
                       "clipboard:write_text missing required key text"));
  EXPECT_EQ(call(plugin_, "write_text", {{"text", 5}}),
            CallAnswer(tl::unexpect,
                       "invalid args `text` for command `clipboard:write_text`: invalid "
                       "type: integer `5`, expected a string"));
}

TEST_F(ClipboardPluginTest, WaitsOutABusyClipboardThenGivesUp) {
  FakeClock clock;
  // Runs the read on a second thread, because it sleeps on the fake clock between attempts and
  // only this thread moves that clock. `pauses` must equal the number of sleeps: too many and
  // wait_for_waiters never returns, too few and the join does not.
  auto read_while_busy = [&](int busy_opens, int pauses) {
    win32sim::fail_next_clipboard_opens(busy_opens);
    std::optional<Result<std::string>> got;
    std::thread reader([&] { got = read_clipboard_text(clock); });
    for (int i = 0; i < pauses; ++i) {
      // Waits until the reader is really asleep. Advancing earlier could pass the time before its
      // pause began and leave it sleeping.
      clock.wait_for_waiters(1);
      clock.advance(std::chrono::milliseconds(10));
    }
    reader.join();
    return *got;
  };
  win32sim::set_clipboard_text(u"later");
  // Two opens fail, each followed by one pause, and the third succeeds.
  EXPECT_EQ(read_while_busy(2, 2), "later");

  // Ten failures go with only nine pauses, since the tenth failure gives up at once instead of
  // sleeping again.
  auto busy = read_while_busy(10, 9);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, ErrorKind::Unavailable);

  win32sim::fail_next_clipboard_opens(10);
  // A write follows the same schedule. It never gets the clipboard open, so it cannot empty it and
  // the earlier text survives.
  std::thread writer([&] { EXPECT_FALSE(write_clipboard_text("lost", clock)); });
  for (int i = 0; i < 9; ++i) {
    clock.wait_for_waiters(1);
    clock.advance(std::chrono::milliseconds(10));
  }
  writer.join();
  EXPECT_EQ(win32sim::clipboard_text(), u"later");  // and no block left behind (TearDown)
}

// Puts `bytes` on the clipboard as format `format`, as another application would.
void put_clipboard(UINT format, const std::string& bytes) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // The clipboard takes movable memory only, which is why the bytes are copied through GlobalLock
  // and not through the handle itself.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  // From here on the clipboard owns the block, so it is not freed in this function.
  ASSERT_NE(SetClipboardData(format, block), nullptr);
  ASSERT_TRUE(CloseClipboard());
}

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  // Lowest byte first, and the cast keeps only the low eight bits: 0xFF0000 becomes 00 00 FF 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// A BITMAPINFOHEADER: 40 bytes.
std::string dib_header(std::int32_t width, std::int32_t height, int bits,
                       std::uint32_t compression = 0, std::uint32_t size = 40) {
  // A negative height marks rows stored from the top down, and the cast keeps its two's complement
  // bits: -2 is written as FE FF FF FF. The plane count needs an explicit length because it
  // contains a zero byte.
  std::string h = le32(size) + le32(static_cast<std::uint32_t>(width)) +
                  le32(static_cast<std::uint32_t>(height)) + std::string("\x01\x00", 2);
  // The bit depth is a 16-bit field written as low byte then zero, which works for depths below
  // 256.
  h += static_cast<char>(bits);
  h += '\0';
  h += le32(compression) + std::string(20, '\0');
  // Longer headers are filled up with zeros: 124 gives 84 extra bytes. A size below 40 would wrap
  // around, as the subtraction is unsigned.
  return h + std::string(size - 40, '\0');
}

// The standard clipboard format for a bitmap held in one block: the header, then separate masks if
// it has any, then the rows.
constexpr UINT kDib = 8;

TEST_F(ClipboardPluginTest, WritesAnImageAsADibAndReadsItBack) {
  // Two rows of two pixels, the top row red then green, the bottom one blue then half-clear.
  const ClipboardImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 128}};
  ASSERT_TRUE(write_clipboard_image(image));
  EXPECT_EQ(win32sim::clipboard_text(), std::nullopt);  // replaced the clipboard
  EXPECT_EQ(read_clipboard_image(), image);

  // Stored from the bottom row up, as BGRA.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle still belongs to the clipboard, so it is only locked and unlocked, and that has to
  // be done before CloseClipboard.
  HANDLE dib = GetClipboardData(kDib);
  ASSERT_NE(dib, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(dib));
  // Two rows of two pixels at four bytes each make 16, and 32-bit rows need no padding.
  ASSERT_EQ(GlobalSize(dib), 40u + 16u);
  // The first stored row is the bottom one with red and blue swapped: blue (0, 0, 255, 255)
  // becomes 255, 0, 0, 255, and (9, 8, 7, 128) becomes 7, 8, 9, 128.
  EXPECT_EQ(std::vector<unsigned char>(bytes + 40, bytes + 48),
            (std::vector<unsigned char>{255, 0, 0, 255, 7, 8, 9, 128}));
  GlobalUnlock(dib);
  ASSERT_TRUE(CloseClipboard());

  // A 2 x 2 image needs 16 bytes and gets 3. The next line has a matching byte count, 0 x 5 x 4 =
  // 0, but an empty side is refused all the same.
  EXPECT_EQ(write_clipboard_image({2, 2, {1, 2, 3}}).error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(write_clipboard_image({0, 5, {}}).error().kind, ErrorKind::InvalidInput);
}

TEST_F(ClipboardPluginTest, ReadsTheDibFormsProgramsWrite) {
  const std::vector<std::uint8_t> red_over_blue{255, 0, 0, 255, 0, 0, 255, 255};
  // A 24-bit row of one pixel is three bytes plus one of padding. When every fourth byte of a
  // 32-bit image is zero it is read as opaque, not invisible, whereas the masks case has real
  // values there and keeps them: 0x80 gives 128 and 0x40 gives 64.
  const struct {
    const char* name;
    std::string dib;
    std::vector<std::uint8_t> rgba;  // 1 x 2
  } cases[] = {
      // 24-bit rows padded to four bytes, bottom row first.
      {"24 bits", dib_header(1, 2, 24) + std::string("\xFF\x00\x00\x00\x00\x00\xFF\x00", 8),
       red_over_blue},
      // Top row first, the fourth byte all zero.
      {"32 bits top-down",
       dib_header(1, -2, 32) + std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8), red_over_blue},
      {"32 bits with masks",
       dib_header(1, 2, 32, 3) + le32(0xFF0000) + le32(0xFF00) + le32(0xFF) +
           std::string("\xFF\x00\x00\x40\x00\x00\xFF\x80", 8),
       {255, 0, 0, 128, 0, 0, 255, 64}},
      {"a version 5 header with masks inside",
       [] {
         std::string h = dib_header(1, 2, 32, 3, 124);
         // Overwrites 12 bytes with 12, so the header stays 124 bytes long and the pixels follow
         // directly. A reader that skipped another 12 bytes for masks, as after a 40-byte header,
         // would run past the end.
         h.replace(40, 12, le32(0xFF0000) + le32(0xFF00) + le32(0xFF));
         return h + std::string("\xFF\x00\x00\xFF\x00\x00\xFF\xFF", 8);
       }(),
       red_over_blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_clipboard(kDib, c.dib);
    auto got = read_clipboard_image();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, (ClipboardImage{1, 2, c.rgba}));
  }
}

TEST_F(ClipboardPluginTest, RefusesImagesItCannotReadAndClears) {
  win32sim::set_clipboard_text(u"words");
  // No bitmap on the clipboard is NotFound, while a bitmap that is there but cannot be read is
  // Unavailable.
  EXPECT_EQ(read_clipboard_image().error().kind, ErrorKind::NotFound);

  // Each case isolates one reason. The 8-bit image has its full palette of 256 four-byte entries
  // and a padded row, so only its depth is at fault. A 4 x 4 image at 32 bits needs 64 bytes and
  // gets 16. In the overflow case a single row is 0x7FFFFFFF x 4 bytes, which does not fit in 32
  // bits.
  const struct {
    const char* name;
    std::string dib;
  } cases[] = {
      {"short header", std::string(20, '\0')},
      {"8 bits a pixel", dib_header(1, 1, 8) + std::string(1024 + 4, '\0')},
      {"run-length compressed", dib_header(1, 1, 24, 1) + std::string(4, '\0')},
      {"odd masks", dib_header(1, 1, 32, 3) + le32(0xFF) + le32(0xFF00) + le32(0xFF0000) + "abcd"},
      {"fewer rows than the header says", dib_header(4, 4, 32) + std::string(16, '\0')},
      {"no width", dib_header(0, 4, 32)},
      {"a size that would overflow", dib_header(0x7FFFFFFF, 0x7FFFFFFF, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_clipboard(kDib, c.dib);
    EXPECT_EQ(read_clipboard_image().error().kind, ErrorKind::Unavailable);
  }

  ASSERT_TRUE(clear_clipboard());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(kDib), nullptr);
  ASSERT_TRUE(CloseClipboard());
}

class ShortcutPluginTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Shortcut operations need the state that setup attaches to the application, so it runs before
    // any call.
    ASSERT_TRUE(plugin_.setup(handle()));
  }
  void TearDown() override {
    app_.reset();  // joins the shortcut thread, which gives back its hot keys
    win32sim::reset_hotkeys();
    win32sim::reset_input();  // keys left down by a press
  }

  CallAnswer shortcut(std::string op, std::string text, std::string window = "main") {
    return call(plugin_, std::move(op), {{"shortcut", std::move(text)}}, std::move(window));
  }
  // Returns once the shortcut thread has handled every message posted before.
  void drain() { ASSERT_EQ(shortcut("unregister", "Ctrl+Alt+Shift+Win+F24"), CallAnswer("null")); }

  std::vector<EmittedEvent> shortcut_events() {
    std::vector<EmittedEvent> events;
    // Other events from the application are left out, so tests can compare the exact list.
    for (auto& e : control_.emitted())
      if (e.event == "noru://global-shortcut") events.push_back(e);
    return events;
  }

  // Threads come from the control, which lets tests count the requests for them and make one fail.
  Plugin plugin_ = global_shortcut_plugin(control_.threads());
};

TEST_F(ShortcutPluginTest, PressAndReleaseReachTheRegisteringWindow) {
  EXPECT_EQ(plugin_.identifier, "global-shortcut");
  EXPECT_EQ(plugin_.ns, "global_shortcut");
  EXPECT_THAT(control_.threads().requests(), IsEmpty());  // no thread before the first chord

  // Registered from a window other than the default "main", so the events below prove that they go
  // to the registering window.
  EXPECT_EQ(shortcut("register", "CommandOrControl+Shift+Space", "recording_overlay"),
            CallAnswer("null"));
  // Registrations are compared as parsed chords, so another spelling finds this one. The events
  // still carry the text used when registering.
  EXPECT_EQ(shortcut("is_registered", "ctrl+shift+space"), CallAnswer("true"));
  EXPECT_EQ(shortcut("is_registered", "Alt+Space"), CallAnswer("false"));
  EXPECT_TRUE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  win32sim::release_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE);
  drain();
  EXPECT_THAT(
      shortcut_events(),
      ElementsAre(
          EmittedEvent{"noru://global-shortcut", "recording_overlay",
                       R"({"shortcut":"CommandOrControl+Shift+Space","state":"Pressed"})"},
          EmittedEvent{"noru://global-shortcut", "recording_overlay",
                       R"({"shortcut":"CommandOrControl+Shift+Space","state":"Released"})"}));
  // Several operations later there is still one thread, started by the first registration.
  ASSERT_EQ(control_.threads().requests().size(), 1u);
  EXPECT_EQ(control_.threads().requests()[0].name, "global-shortcut");

  // Neither the spelling nor the window has to match: "main" removes what recording_overlay
  // registered.
  EXPECT_EQ(shortcut("unregister", "Ctrl+Shift+Space"), CallAnswer("null"));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  EXPECT_FALSE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  EXPECT_EQ(shortcut("is_registered", "Ctrl+Shift+Space"), CallAnswer("false"));
}

// Windows reports only the press of a hot key, so the release has to be found by watching the
// key's state afterwards.
TEST_F(ShortcutPluginTest, AChordHeldDownIsReleasedWhenItsKeyGoesUp) {
  ASSERT_EQ(shortcut("register", "Alt+K"), CallAnswer("null"));
  const std::string pressed = R"({"shortcut":"Alt+K","state":"Pressed"})";
  const std::string released = R"({"shortcut":"Alt+K","state":"Released"})";
  ASSERT_TRUE(win32sim::press_hotkey(MOD_ALT, 'K'));
  drain();
  ASSERT_EQ(shortcut_events().size(), 1u);
  EXPECT_EQ(shortcut_events()[0].payload, pressed);

  // Still held while the shortcut thread looks again; a modifier let go ends nothing.
  win32sim::set_key_state(VK_LMENU, false);
  drain();
  EXPECT_EQ(shortcut_events().size(), 1u);

  win32sim::release_hotkey(MOD_ALT, 'K');
  drain();
  ASSERT_EQ(shortcut_events().size(), 2u);
  EXPECT_EQ(shortcut_events()[1].payload, released);
  drain();
  EXPECT_EQ(shortcut_events().size(), 2u);  // one release per press
}

TEST_F(ShortcutPluginTest, RefusesBadTakenAndForeignChords) {
  EXPECT_EQ(shortcut("register", "Ctrl+Foo"),
            CallAnswer(tl::unexpect, "invalid shortcut `Ctrl+Foo`: unknown key `Foo`"));
  // The text is parsed before anything else happens, so a bad chord does not start the thread.
  EXPECT_THAT(control_.threads().requests(), IsEmpty());

  ASSERT_EQ(shortcut("register", "Alt+F4"), CallAnswer("null"));
  // Detected as the same chord despite the letter case, with the caller's own spelling in the
  // message.
  EXPECT_EQ(shortcut("register", "alt+f4"),
            CallAnswer(tl::unexpect, "shortcut `alt+f4` is already registered"));
  // A chord held outside the plugin is refused by the system and gets a message of its own.
  ASSERT_TRUE(win32sim::register_hotkey_elsewhere(MOD_ALT, 'A'));
  EXPECT_EQ(
      shortcut("register", "Alt+A"),
      CallAnswer(tl::unexpect, "shortcut `Alt+A` is already registered by another application"));
  EXPECT_EQ(call(plugin_, "register", {{"shortcut", true}}),
            CallAnswer(tl::unexpect,
                       "invalid args `shortcut` for command `global_shortcut:register`: invalid "
                       "type: boolean `true`, expected a string"));
}

TEST_F(ShortcutPluginTest, UnregisterAllLeavesTheCoresShortcuts) {
  ASSERT_EQ(shortcut("register", "Ctrl+1"), CallAnswer("null"));
  ASSERT_EQ(shortcut("register", "Ctrl+2", "recording_overlay"), CallAnswer("null"));
  // The handler sets this promise, which accepts one value only, so the test presses the key and
  // never releases it.
  std::promise<ShortcutState> pressed;
  ASSERT_TRUE(
      register_shortcut(handle(), "Ctrl+3", [&](ShortcutState s) { pressed.set_value(s); }));
  EXPECT_EQ(register_shortcut(handle(), "Control+3", [](ShortcutState) {}).error().message,
            "shortcut `Control+3` is already registered");

  EXPECT_TRUE(is_shortcut_registered(handle(), {MOD_CONTROL, '2'}));
  EXPECT_TRUE(is_shortcut_registered(handle(), {MOD_CONTROL, '3'}));
  // Modifiers must match exactly; an extra Alt makes it a different chord.
  EXPECT_FALSE(is_shortcut_registered(handle(), {MOD_CONTROL | MOD_ALT, '3'}));

  // Clears the chords of every window, not just the caller's, but keeps those registered through
  // register_shortcut.
  EXPECT_EQ(call(plugin_, "unregister_all"), CallAnswer("null"));
  EXPECT_FALSE(is_shortcut_registered(handle(), {MOD_CONTROL, '2'}));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL, '1'));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL, '2'));
  EXPECT_TRUE(win32sim::press_hotkey(MOD_CONTROL, '3'));
  // Blocks until the handler has run, so no drain is needed. A shortcut with a handler sends no
  // event to a window.
  EXPECT_EQ(pressed.get_future().get(), ShortcutState::Pressed);
  EXPECT_THAT(shortcut_events(), IsEmpty());

  ASSERT_TRUE(unregister_shortcut(handle(), "Ctrl+3"));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL, '3'));
}

TEST_F(ShortcutPluginTest, AHandlerMayChangeShortcutsFromTheShortcutThread) {
  std::promise<Status> swapped;
  // The handler runs on the thread that serves registrations, so these calls must not queue a
  // request and wait for it there, which would deadlock. It also uses its captures after removing
  // itself, so it has to stay alive until it returns.
  ASSERT_TRUE(register_shortcut(handle(), "Ctrl+Space", [&](ShortcutState) {
    auto removed = unregister_shortcut(handle(), "Ctrl+Space");
    // If the removal fails, its error is passed on and the second registration is not tried.
    swapped.set_value(removed ? register_shortcut(handle(), "Ctrl+Enter", [](ShortcutState) {})
                              : removed);
  }));
  ASSERT_TRUE(win32sim::press_hotkey(MOD_CONTROL, VK_SPACE));
  EXPECT_TRUE(swapped.get_future().get());
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL, VK_SPACE));
  EXPECT_TRUE(win32sim::is_hotkey_registered(MOD_CONTROL, VK_RETURN));
}

TEST_F(ShortcutPluginTest, AThreadThatCannotStartFailsTheRegistration) {
  control_.threads().fail_next();
  auto got = shortcut("register", "Ctrl+Q");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().get<std::string>(),
              ::testing::HasSubstr("Resource temporarily unavailable"));
  // The same chord is accepted now, so the failed attempt left no entry behind.
  EXPECT_EQ(shortcut("register", "Ctrl+Q"), CallAnswer("null"));  // a later one starts it
}

// Without the plugin, registering is a NotFound error, while the query simply answers false.
TEST(RegisterShortcut, NeedsThePlugin) {
  Control control;
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  auto got = register_shortcut(app->handle(), "Ctrl+A", [](ShortcutState) {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(is_shortcut_registered(app->handle(), {MOD_CONTROL, 'A'}));
}

class RunEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_registry(); }
  void TearDown() override {
    // Counted before the reset, so a key handle left open on any path, including a failed call,
    // fails the test.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
    win32sim::reset_registry();
  }
  static constexpr std::u16string_view kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
};

TEST_F(RunEntryTest, EnableWritesTheQuotedPathAndDisableRemovesIt) {
  // The space in the path matters: a Run value is a command line, and without the quotes it could
  // be split at the space.
  RunEntryAutostart autostart("/opt/Noru Diktat/noru");
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // no Run key yet
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(win32sim::registry_string(HKEY_CURRENT_USER, kRun, u"Noru"),
            u"\"/opt/Noru Diktat/noru\"");
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  // Disabling twice succeeds, since a missing value is already the wanted state.
  EXPECT_TRUE(autostart.disable());
  // Only the value is removed. The key is shared with other programs' entries and has to stay.
  EXPECT_TRUE(win32sim::registry_key_exists(HKEY_CURRENT_USER, kRun));
}

TEST_F(RunEntryTest, RegistryFailuresAreErrors) {
  RunEntryAutostart autostart("/opt/noru/noru");
  // The injected failure hits a single call, so the second enable below goes through.
  win32sim::fail_next_registry_call(win32sim::RegistryCall::SetValue, ERROR_ACCESS_DENIED);
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error().kind, ErrorKind::Io);
  EXPECT_EQ(enabled.error().message, "cannot write the Run entry `Noru`: error 5");
  EXPECT_FALSE(autostart.is_enabled());

  ASSERT_TRUE(autostart.enable());
  win32sim::fail_next_registry_call(win32sim::RegistryCall::DeleteValue, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(autostart.disable());
  // A failed removal is reported and the entry still counts as enabled, so the answer follows the
  // registry and not the last request.
  EXPECT_TRUE(autostart.is_enabled());
}

}  // namespace
}  // namespace noru::shell
