#include "win32/clipboard.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "win32/testing/clipboard.h"

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_clipboard(); }
  void TearDown() override {
    EXPECT_EQ(win32sim::global_blocks_owned_by_callers(), 0u);
    win32sim::reset_clipboard();
  }
};

HGLOBAL text_block(std::u16string_view text) {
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
  EXPECT_EQ(GlobalFree(h), h);  // no longer ours
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(GlobalSize(got), (text.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), text);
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
  BOOL opened_elsewhere = TRUE;
  DWORD error = 0;
  BOOL emptied_elsewhere = TRUE;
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
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(CloseClipboard());
}

}  // namespace
