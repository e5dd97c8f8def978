/*
 * Checks the simulated window placement, cursor and monitor calls by driving them through the
 * Win32 functions and comparing the outcome with state set or read through win32sim. That state is
 * shared by the whole process, so the fixture resets it before and after each test. Window tests
 * use made-up handles and read back both the resulting placement and the log of calls. Monitor
 * tests set a list, enumerate it to obtain handles and pass those to the query functions; the
 * handles hold only until the list is set again or reset.
 */
#include "win32/display.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "win32/format_message.h"
#include "win32/testing/display.h"
#include "win32/window_link.h"

namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_display(); }
  void TearDown() override { win32sim::reset_display(); }
};

// The number merely has to be nonzero and distinct per window, since a null handle is refused with
// ERROR_INVALID_WINDOW_HANDLE; no real window stands behind it.
HWND fake_window(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

// Builds the string from the returned length, not from a terminator, so a failed lookup with
// length 0 gives an empty string. The line break that ends a system message stays in the result.
std::u16string system_text(DWORD error) {
  WCHAR buffer[256];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, buffer, 256, nullptr);
  return std::u16string(buffer, n);
}

TEST_F(DisplayTest, SetWindowPosKeepsWhatTheFlagsLeaveAlone) {
  const HWND overlay = fake_window(0x100);
  const HWND other = fake_window(0x200);
  // Each step starts from the placement the previous one left, so the order of the table matters.
  // Step two passes zeros for position and size, yet 827, 958, 266, 82 must survive because of
  // SWP_NOMOVE and SWP_NOSIZE. Step four gives 1, 2, 3, 4 with SWP_NOMOVE: the position stays
  // -1500, 6 while the size becomes 3 by 4.
  const struct {
    HWND insert_after;
    int x, y, cx, cy;
    UINT flags;
    // The last two values are topmost and shown. Once step two has set them, the later steps,
    // which carry no SWP_SHOWWINDOW and pass a null insert_after, must leave them true.
    win32sim::WindowPlacement after;
  } steps[] = {
      {nullptr,
       827,
       958,
       266,
       82,
       SWP_NOZORDER | SWP_NOACTIVATE,
       {827, 958, 266, 82, false, false}},
      {HWND_TOPMOST,
       0,
       0,
       0,
       0,
       SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW,
       {827, 958, 266, 82, true, true}},
      {nullptr,
       -1500,
       6,
       599,
       185,
       SWP_NOZORDER | SWP_NOACTIVATE,
       {-1500, 6, 599, 185, true, true}},
      {nullptr, 1, 2, 3, 4, SWP_NOMOVE, {-1500, 6, 3, 4, true, true}},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(
        SetWindowPos(overlay, step.insert_after, step.x, step.y, step.cx, step.cy, step.flags),
        TRUE);
    const auto got = win32sim::window_placement(overlay);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->x, step.after.x);
    EXPECT_EQ(got->y, step.after.y);
    EXPECT_EQ(got->width, step.after.width);
    EXPECT_EQ(got->height, step.after.height);
    EXPECT_EQ(got->topmost, step.after.topmost);
    EXPECT_EQ(got->shown, step.after.shown);
  }
  // Pins the numeric flag values: 0x01 | 0x02 | 0x10 | 0x40 is 0x53, and 0x04 | 0x10 is 0x14.
  EXPECT_EQ(SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW, 0x53u);
  EXPECT_EQ(SWP_NOZORDER | SWP_NOACTIVATE, 0x14u);

  const auto calls = win32sim::window_pos_calls(overlay);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].insert_after, HWND_TOPMOST);
  EXPECT_EQ(calls[1].flags, 0x53u);
  EXPECT_EQ(calls[2].x, -1500);
  // Calls and placements are kept per handle, so an untouched window has an empty log and no
  // placement at all, rather than one of zeros.
  EXPECT_TRUE(win32sim::window_pos_calls(other).empty());
  EXPECT_EQ(win32sim::window_placement(other), std::nullopt);
}

TEST_F(DisplayTest, SetWindowPosFailsWithTheChosenErrorAndText) {
  const HWND overlay = fake_window(0x100);
  // Makes the next two calls fail, with this text as the system message for the error; the third
  // call then goes through without a reset.
  win32sim::fail_set_window_pos(ERROR_ACCESS_DENIED, 2, u"The window is out of reach.");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SetWindowPos(overlay, nullptr, 5, 5, 10, 10, SWP_NOZORDER), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(system_text(GetLastError()), u"The window is out of reach.\r\n");
  EXPECT_EQ(win32sim::window_placement(overlay), std::nullopt);
  EXPECT_EQ(SetWindowPos(overlay, nullptr, 5, 5, 10, 10, SWP_NOZORDER), TRUE);

  // The null handle fails by itself, as the fault is used up by now. It isn't in the overlay's
  // log, where two failures and one success make the three entries.
  EXPECT_EQ(SetWindowPos(nullptr, nullptr, 0, 0, 1, 1, 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  const auto calls = win32sim::window_pos_calls(overlay);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].succeeded);
  EXPECT_FALSE(calls[1].succeeded);
  EXPECT_TRUE(calls[2].succeeded);
}

TEST_F(DisplayTest, ALinkedWindowFollowsTheCallsThatMoveOrSizeIt) {
  const HWND overlay = fake_window(0x100);
  // Each row is is_moved, x, y, is_sized, width, height, with the flags stored as 0 or 1. The
  // callback holds this vector by reference, so the window has to be unlinked before the vector
  // goes away.
  std::vector<std::vector<int>> moves;
  win32sim::link_window(overlay, [&](const win32sim::WindowMove& m) {
    moves.push_back({m.is_moved, m.x, m.y, m.is_sized, m.width, m.height});
  });
  ASSERT_EQ(SetWindowPos(overlay, nullptr, 827, 958, 266, 82, SWP_NOZORDER), TRUE);
  ASSERT_EQ(SetWindowPos(overlay, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW),
            TRUE);  // only the z-order: nothing to follow
  ASSERT_EQ(SetWindowPos(overlay, nullptr, 1, 2, 599, 185, SWP_NOMOVE), TRUE);
  // With no count given, the fault covers one call: the one on the other window right after it
  // succeeds.
  win32sim::fail_set_window_pos(ERROR_ACCESS_DENIED);
  ASSERT_EQ(SetWindowPos(overlay, nullptr, 5, 5, 10, 10, SWP_NOZORDER), FALSE);
  ASSERT_EQ(SetWindowPos(fake_window(0x200), nullptr, 5, 5, 10, 10, SWP_NOZORDER), TRUE);
  win32sim::reset_display();  // a test's reset leaves the window linked
  ASSERT_EQ(SetWindowPos(overlay, nullptr, -3, 4, 0, 0, SWP_NOSIZE), TRUE);
  win32sim::unlink_window(overlay);
  ASSERT_EQ(SetWindowPos(overlay, nullptr, 9, 9, 9, 9, SWP_NOZORDER), TRUE);
  // Three of the seven calls are reported. In the second row is_moved is 0, yet x and y still
  // carry the 1, 2 passed in, so a callback must look at the flags before it uses the numbers.
  EXPECT_EQ(moves, (std::vector<std::vector<int>>{
                       {1, 827, 958, 1, 266, 82}, {0, 1, 2, 1, 599, 185}, {1, -3, 4, 0, 0, 0}}));
}

TEST_F(DisplayTest, CursorIsWhereTheTestPutsItOrFails) {
  POINT pt{7, 7};
  ASSERT_EQ(GetCursorPos(&pt), TRUE);
  EXPECT_EQ(pt.x, 0);
  EXPECT_EQ(pt.y, 0);
  win32sim::set_cursor_pos(-1920, -40);
  ASSERT_EQ(GetCursorPos(&pt), TRUE);
  EXPECT_EQ(pt.x, -1920);
  EXPECT_EQ(pt.y, -40);
  // Unlike the counted window fault, this one lasts: both reads fail until set_cursor_pos clears
  // it.
  win32sim::fail_cursor_pos(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetCursorPos(&pt), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetCursorPos(&pt), FALSE);
  win32sim::set_cursor_pos(3, 4);
  ASSERT_EQ(GetCursorPos(&pt), TRUE);
  EXPECT_EQ(pt.x, 3);
}

// The callback has no captures, as it must convert to a plain function pointer, so the vector
// travels through the LPARAM. Returning TRUE keeps the enumeration going.
std::vector<std::pair<HMONITOR, RECT>> enumerate() {
  std::vector<std::pair<HMONITOR, RECT>> seen;
  const BOOL done = EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT rect, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->emplace_back(monitor,
                                                                                      *rect);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(done, TRUE);
  return seen;
}

// A 1920×1080 monitor, then the primary 2880×1620 at scale 1.5 to its right.
void seed_two_monitors() {
  // The work areas end above the bottom edges, 1240 against 200 + 1080 = 1280 and 1560 against
  // 1620, so mixing up rcWork and rcMonitor would show. The last argument is the primary monitor's
  // index in the list.
  win32sim::set_monitors(
      {
          {-1920, 200, 1920, 1080, 1.0, u"\\\\.\\DISPLAY2", RECT{-1920, 200, 0, 1240}},
          {0, 0, 2880, 1620, 1.5, u"\\\\.\\DISPLAY1", RECT{0, 0, 2880, 1560}},
      },
      1);
}

TEST_F(DisplayTest, StartsWithOneFullHdPrimaryMonitorUnderTheCursor) {
  const auto seen = enumerate();
  ASSERT_EQ(seen.size(), 1u);
  POINT cursor{7, 7};
  ASSERT_EQ(GetCursorPos(&cursor), TRUE);
  // With flags 0 there is no fallback, so a match proves that the cursor lies on the monitor.
  EXPECT_EQ(MonitorFromPoint(cursor, 0), seen[0].first);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  ASSERT_EQ(GetMonitorInfoW(seen[0].first, &info), TRUE);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  for (const RECT& rect : {info.rcMonitor, info.rcWork}) {
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1920);
    EXPECT_EQ(rect.bottom, 1080);
  }
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  ASSERT_EQ(GetDpiForMonitor(seen[0].first, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), S_OK);
  EXPECT_EQ(dpi_x, 96u);
  EXPECT_EQ(dpi_y, 96u);

  // A reset brings it back under a new handle.
  win32sim::set_monitors({}, std::nullopt);
  EXPECT_TRUE(enumerate().empty());
  // Even the primary fallback gives null when the list is empty.
  EXPECT_EQ(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), nullptr);
  win32sim::reset_display();
  const auto again = enumerate();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].first, seen[0].first);
  EXPECT_EQ(MonitorFromPoint(POINT{-5, -5}, MONITOR_DEFAULTTOPRIMARY), again[0].first);
}

TEST_F(DisplayTest, MonitorsAreListedAndDescribedAsSet) {
  seed_two_monitors();
  const auto seen = enumerate();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second.left, -1920);
  EXPECT_EQ(seen[0].second.top, 200);
  EXPECT_EQ(seen[0].second.right, 0);
  EXPECT_EQ(seen[0].second.bottom, 1280);

  MONITORINFOEXW info{};
  // Has to be set before the call, as it tells which of the two info structures was passed.
  info.cbSize = sizeof info;
  ASSERT_EQ(GetMonitorInfoW(seen[1].first, &info), TRUE);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcWork.bottom, 1560);
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
  MONITORINFO plain{};
  plain.cbSize = sizeof plain;
  ASSERT_EQ(GetMonitorInfoW(seen[0].first, &plain), TRUE);
  EXPECT_EQ(plain.dwFlags, 0u);
  EXPECT_EQ(plain.rcMonitor.left, -1920);
  plain.cbSize = 3;
  EXPECT_EQ(GetMonitorInfoW(seen[0].first, &plain), FALSE);

  UINT dpi_x = 0;
  UINT dpi_y = 0;
  ASSERT_EQ(GetDpiForMonitor(seen[1].first, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), S_OK);
  // The scale applies to the base of 96 DPI: 96 * 1.5 = 144.
  EXPECT_EQ(dpi_x, 144u);
  EXPECT_EQ(dpi_y, 144u);

  // A new list makes the old handles stale.
  win32sim::set_monitors({{0, 0, 800, 600}}, 0);
  plain.cbSize = sizeof plain;
  EXPECT_EQ(GetMonitorInfoW(seen[1].first, &plain), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MONITOR_HANDLE);
  // This function reports through its HRESULT, whereas GetMonitorInfoW sets the last error.
  EXPECT_EQ(GetDpiForMonitor(seen[1].first, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), E_INVALIDARG);
}

TEST_F(DisplayTest, MonitorFromPointTakesTheHolderElseThePrimary) {
  seed_two_monitors();
  const auto seen = enumerate();
  const HMONITOR left = seen[0].first;
  const HMONITOR primary = seen[1].first;
  // Left and top edges belong to a monitor, right and bottom edges don't. The left one spans x
  // from -1920 to -1 and y from 200 to 1279, so (-1, 1279) is its last pixel.
  const struct {
    POINT pt;
    HMONITOR want;
  } cases[] = {
      {{0, 300}, primary},  // the left monitor's right edge is outside it
      {{2879, 1619}, primary}, {{-1920, 200}, left},
      {{-1, 1279}, left},      {{-1, 1280}, primary},  // below the left monitor: the primary
      {{-1920, 199}, primary}, {{-5000, -5000}, primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
    EXPECT_EQ(MonitorFromPoint(c.pt, MONITOR_DEFAULTTOPRIMARY), c.want);
  }
  // The same far point gives null without the fallback, so the primary in the table's last row was
  // no hit.
  EXPECT_EQ(MonitorFromPoint(POINT{-5000, -5000}, 0), nullptr);

  // Monitors with none primary: only a holder is found.
  win32sim::set_monitors({{-1920, 200, 1920, 1080}}, std::nullopt);
  EXPECT_NE(MonitorFromPoint(POINT{-10, 300}, MONITOR_DEFAULTTOPRIMARY), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), nullptr);
}

}  // namespace
