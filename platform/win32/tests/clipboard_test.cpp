/*
 * Drives the simulated clipboard through the Win32 calls and compares the results with what the
 * win32sim inspection functions report. The tests follow who owns a memory block or bitmap as it
 * passes between caller and clipboard, which thread has the clipboard open, and when an owner
 * window is asked to render. Each test starts from a reset clipboard, and the fixture's teardown
 * also checks that no global block is left with a caller. A block the clipboard did not accept
 * must therefore be freed by the test itself.
 */
#include "win32/clipboard.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "owner_window.h"
#include "win32/testing/clipboard.h"

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_clipboard(); }
  void TearDown() override {
    // Checked before the reset, so that it sees the state the test left behind.
    EXPECT_EQ(win32sim::global_blocks_owned_by_callers(), 0u);
    win32sim::reset_clipboard();
  }
};

// Returns a block the caller owns until SetClipboardData accepts it; after a refusal the caller
// must free it.
HGLOBAL text_block(std::u16string_view text) {
  // One unit more for the terminator: u"x" takes (1 + 1) * 2 = 4 bytes.
  const SIZE_T size = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  auto* p = static_cast<char16_t*>(GlobalLock(h));
  std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = u'\0';
  GlobalUnlock(h);
  return h;
}

TEST_F(ClipboardTest, TextRoundTripsAndTheSystemOwnsTheBlock) {
  const std::u16string text = u"Grüße, 世界 🎙";
  const DWORD before = GetClipboardSequenceNumber();
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = text_block(text);
  ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  // GlobalFree returns the handle itself on failure and null on success, so this expects a
  // refusal.
  EXPECT_EQ(GlobalFree(h), h);  // no longer ours
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  // The microphone lies outside the basic plane and takes two units, so the text has 12 units and
  // the block 26 bytes.
  EXPECT_EQ(GlobalSize(got), (text.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), text);
  // FALSE with ERROR_SUCCESS is how GlobalUnlock reports that the last lock is gone; it is not a
  // failure.
  EXPECT_FALSE(GlobalUnlock(got));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(CloseClipboard());

  EXPECT_EQ(win32sim::clipboard_text(), text);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_NE(GetClipboardSequenceNumber(), before);
  EXPECT_EQ(win32sim::clipboard_opens(), 1);
  EXPECT_EQ(win32sim::clipboard_closes(), 1);
}

TEST_F(ClipboardTest, SettingNeedsTheOpenClipboardEmptiedByItsOwner) {
  HGLOBAL h = text_block(u"x");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), nullptr);  // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  // Opening alone does not make the caller the owner. EmptyClipboard does, and without it the same
  // error comes back as for a closed clipboard.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), nullptr);  // not emptied
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_EQ(GlobalFree(h), nullptr);  // still ours
}

TEST_F(ClipboardTest, OneOwnerAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Each result starts with the opposite of what is expected, so the checks cannot pass unless the
  // thread has written it.
  BOOL opened_elsewhere = TRUE;
  DWORD error = 0;
  BOOL emptied_elsewhere = TRUE;
  // The clipboard is held by a thread, so the rival has to be a second thread. The last error is
  // also kept per thread and must be read there.
  std::thread other([&] {
    opened_elsewhere = OpenClipboard(nullptr);
    error = GetLastError();
    emptied_elsewhere = EmptyClipboard();
  });
  other.join();
  EXPECT_FALSE(opened_elsewhere);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(emptied_elsewhere);
  ASSERT_TRUE(CloseClipboard());

  std::thread again([&] {
    opened_elsewhere = OpenClipboard(nullptr);
    CloseClipboard();
  });
  again.join();
  EXPECT_TRUE(opened_elsewhere);
}

TEST_F(ClipboardTest, BusyOpensFailThenSucceed) {
  win32sim::fail_next_clipboard_opens(2);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(OpenClipboard(nullptr));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(CloseClipboard());
  // Of the three attempts only the successful one is counted.
  EXPECT_EQ(win32sim::clipboard_opens(), 1);
}

TEST_F(ClipboardTest, AnotherApplicationsTextIsReadable) {
  win32sim::set_clipboard_text(u"from elsewhere");
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // not open
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(
      std::u16string(static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)))),
      u"from elsewhere");
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  // The simulation does not derive CF_TEXT from the Unicode text.
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, TheOwnerRendersOnRequestWithoutChangingTheSequence) {
  win32sim_test::OwnerWindow owner(u"rendered");
  owner.offer_delayed_text();
  EXPECT_EQ(GetClipboardOwner(), owner.hwnd());
  EXPECT_TRUE(win32sim::is_clipboard_format_delayed(CF_UNICODETEXT));
  // Looking through the simulation does not ask the owner to render; the list of messages checked
  // below would show it.
  EXPECT_EQ(win32sim::clipboard_text(), std::nullopt);
  // Taken after the offer, so only the rendering lies between this and the next comparison.
  const DWORD published = GetClipboardSequenceNumber();

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), u"rendered");
  GlobalUnlock(got);
  // A second request is answered from the stored data, which is why a single WM_RENDERFORMAT is
  // expected below.
  EXPECT_NE(GetClipboardData(CF_UNICODETEXT), nullptr);  // rendered once, kept since
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(owner.seen(), std::vector<UINT>{WM_RENDERFORMAT});
  EXPECT_EQ(GetClipboardSequenceNumber(), published);

  // Another application's copy: the owner hears of it and owns nothing any more.
  win32sim::set_clipboard_text(u"mine");
  EXPECT_EQ(owner.seen(), (std::vector<UINT>{WM_RENDERFORMAT, WM_DESTROYCLIPBOARD}));
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_NE(GetClipboardSequenceNumber(), published);
}

TEST_F(ClipboardTest, AnOwnerThatGoesRendersWhatStillWaits) {
  win32sim_test::OwnerWindow owner(u"last words");
  owner.offer_delayed_text();
  // Destroying the owner is the last chance to get the promised data. It is asked for all formats
  // at once, and the text must outlive the window.
  owner.destroy();
  EXPECT_EQ(owner.seen(), std::vector<UINT>{WM_RENDERALLFORMATS});
  EXPECT_EQ(win32sim::clipboard_text(), u"last words");
  EXPECT_EQ(GetClipboardOwner(), nullptr);
}

TEST_F(ClipboardTest, FormatsEnumerateInOrderAndNamesRegisterOnce) {
  const UINT marker = RegisterClipboardFormatW(u"CanIncludeInClipboardHistory");
  // Registered formats start at 0xC000, apart from the predefined ones. Names are compared without
  // regard to case, so the lower-case spelling gives the same number.
  EXPECT_GE(marker, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u"canincludeinclipboardhistory"), marker);
  EXPECT_NE(RegisterClipboardFormatW(u"Another"), marker);

  win32sim::set_clipboard_text(u"text");
  win32sim::add_clipboard_data(marker, {0, 0, 0, 0});
  win32sim::add_clipboard_bitmap({2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
  win32sim::add_clipboard_object(CF_PALETTE);
  EXPECT_EQ(EnumClipboardFormats(0), 0u);  // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::vector<UINT> listed;
  // Zero starts the enumeration and also ends it, and each format leads to the one after it. As a
  // failure returns zero too, the last error must tell the two apart.
  for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) listed.push_back(f);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(listed, (std::vector<UINT>{CF_UNICODETEXT, marker, CF_BITMAP, CF_PALETTE}));
  EXPECT_EQ(GlobalSize(GetClipboardData(CF_PALETTE)), 0u);  // no global memory

  // A bitmap comes as a handle of its own: copied, it is the caller's until set or deleted.
  HANDLE copy = CopyImage(GetClipboardData(CF_BITMAP), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(win32sim::bitmaps_owned_by_callers(), 1u);
  // Removes the original, so the bitmap found at the end can only come from the copy.
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_EQ(SetClipboardData(CF_BITMAP, copy), copy);
  EXPECT_FALSE(DeleteObject(copy));  // the system's now
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(win32sim::bitmaps_owned_by_callers(), 0u);
  EXPECT_EQ(win32sim::clipboard_bitmap(),
            (win32sim::ClipboardBitmap{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_EQ(win32sim::clipboard_formats(), std::vector<UINT>{CF_BITMAP});
}

TEST_F(ClipboardTest, OneCallFailsAsPlanned) {
  // The last argument lets one call through before the failure: the first SetClipboardData
  // succeeds and the second fails.
  win32sim::fail_clipboard_call(win32sim::ClipboardCall::SetData, ERROR_NOT_ENOUGH_MEMORY, 1);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL first = text_block(u"a");
  HGLOBAL second = text_block(u"b");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
  EXPECT_EQ(SetClipboardData(CF_TEXT, second), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Freeing succeeds because a failed SetClipboardData leaves the block with the caller.
  EXPECT_EQ(GlobalFree(second), nullptr);
  win32sim::fail_clipboard_call(win32sim::ClipboardCall::Close, ERROR_INVALID_HANDLE);
  // A failed close leaves the clipboard open, so the caller still has to close it and the second
  // attempt works.
  EXPECT_FALSE(CloseClipboard());
  EXPECT_TRUE(win32sim::is_clipboard_open());
  ASSERT_TRUE(CloseClipboard());
}

}  // namespace
