/*
 * Checks how integrity levels are read and classified, against simulated processes, tokens and
 * focused windows. Tables of cases seed the simulation, call the code and compare both the result
 * and the number of open handles, so a leaked handle fails the case that caused it. The
 * simulation's state is global, hence the resets around each test and, for the level table, before
 * each case.
 */
#include "windows/integrity.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/format/debug.h"
#include "win32/com.h"
#include "win32/synch.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/process_token.h"
#include "win32/testing/target.h"

namespace noru {
namespace {

// Every test starts with reset process tokens and ends with no focused window, so that a seeded
// process or target does not carry over to the next test.
class Integrity : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_process_tokens(); }
  void TearDown() override {
    win32sim::focus_nothing();
    win32sim::reset_process_tokens();
  }
};

constexpr DWORD kMedium = 0x2000;
constexpr DWORD kHigh = 0x3000;
// An arbitrary process id; the seeding and the opening only have to agree on it.
constexpr DWORD kTarget = 5120;

// The level of the process `kTarget` opened as the paste opens it, then closed again.
tl::expected<std::uint32_t, HRESULT> target_level() {
  // A refusal here never reaches process_integrity_level, so it is wrapped as an HRESULT in the
  // same form that function uses. The table can then expect E_ACCESSDENIED whether the process or
  // its token refuses.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kTarget);
  if (process == nullptr) return tl::unexpected(HRESULT_FROM_WIN32(GetLastError()));
  auto level = process_integrity_level(process);
  CloseHandle(process);
  return level;
}

// Covers the successful reads and a failure at each of the three steps: opening the process,
// opening its token and querying the level.
TEST_F(Integrity, ReadsTheLastSubAuthorityOrTheSystemsError) {
  using Level = tl::expected<std::uint32_t, HRESULT>;
  const struct {
    const char* name;
    std::function<void()> seed;
    Level want;
  } cases[] = {
      {"medium", [] { win32sim::add_process(kTarget, {}); }, kMedium},
      {"elevated", [] { win32sim::add_process(kTarget, {.integrity_sid = {kHigh}}); }, kHigh},
      {"several sub-authorities",
       [] {
         // Three sub-authorities make the count 3 and the index 2, so the result is 0x3000;
         // reading the first one would give 7.
         win32sim::add_process(kTarget, {.integrity_sid = {7, 9, kHigh}});
       },
       kHigh},
      {"none: index 0 of the zeroed buffer",
       [] { win32sim::add_process(kTarget, {.integrity_sid = {}}); }, 0u},
      {"the process refuses", [] { win32sim::add_process(kTarget, {}, ERROR_ACCESS_DENIED); },
       tl::unexpected(E_ACCESSDENIED)},
      {"the token refuses",
       [] { win32sim::add_process(kTarget, {.open_error = ERROR_ACCESS_DENIED}); },
       tl::unexpected(E_ACCESSDENIED)},
      {"the level cannot be read",
       [] { win32sim::add_process(kTarget, {.query_error = ERROR_INVALID_DATA}); },
       tl::unexpected(HRESULT_FROM_WIN32(ERROR_INVALID_DATA))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_process_tokens();
    c.seed();
    // Counted after seeding, so that only handles opened by the read itself can change the number.
    const std::size_t handles_before = win32sim::open_handles();
    EXPECT_EQ(target_level(), c.want);
    EXPECT_EQ(win32sim::open_handles(), handles_before);  // the token is closed on every path
  }
}

// GetCurrentProcess returns a pseudo-handle that needs no closing, so it is passed straight in.
// The second read must see the replaced token, which shows that no level is kept between calls.
TEST_F(Integrity, TheCurrentProcessIsReadThroughItsPseudoHandle) {
  EXPECT_EQ(process_integrity_level(GetCurrentProcess()), kMedium);
  win32sim::set_current_process_token({.integrity_sid = {kHigh}});
  EXPECT_EQ(process_integrity_level(GetCurrentProcess()), kHigh);
}

// Follows the whole path from the focused window to its process id, process and token. No window
// and no process id give nullopt, while a failure after that gives a reading.
TEST_F(Integrity, TheForegroundWindowsProcessIsOpenedReadAndClosed) {
  using Reading = std::optional<IntegrityReading>;
  // Denied is expected whether the process or its token refuses access. Unknown covers the other
  // errors, such as the invalid parameter Windows reports for a process id that no longer exists.
  const Reading denied = IntegrityReading{IntegrityReading::Denied{}};
  const Reading unknown = IntegrityReading{IntegrityReading::Unknown{}};
  const struct {
    const char* name;
    std::optional<win32sim::TargetOptions> target;  // none: no foreground window
    Reading want;
  } cases[] = {
      {"no foreground window", std::nullopt, std::nullopt},
      {"no process id", win32sim::TargetOptions{.process_id = 0}, std::nullopt},
      {"medium", win32sim::TargetOptions{}, IntegrityReading{IntegrityReading::Level{kMedium}}},
      {"elevated", win32sim::TargetOptions{.token = {.integrity_sid = {kHigh}}},
       IntegrityReading{IntegrityReading::Level{kHigh}}},
      {"the process refuses", win32sim::TargetOptions{.open_error = ERROR_ACCESS_DENIED}, denied},
      {"the process is gone", win32sim::TargetOptions{.open_error = ERROR_INVALID_PARAMETER},
       unknown},
      {"the token refuses", win32sim::TargetOptions{.token = {.open_error = ERROR_ACCESS_DENIED}},
       denied},
      {"the level cannot be read",
       win32sim::TargetOptions{.token = {.query_error = ERROR_INVALID_DATA}}, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a target clears the focus explicitly, so the window of an earlier case cannot
    // answer for it.
    if (c.target) win32sim::focus_target(*c.target);
    else win32sim::focus_nothing();
    const std::size_t handles_before = win32sim::open_handles();
    EXPECT_EQ(foreground_window_integrity(), c.want);
    EXPECT_EQ(win32sim::open_handles(), handles_before);
  }
}

// Works on the classification alone, without a process, so the plain TEST needs no fixture.
TEST(IntegrityReading, AccessDeniedIsDeniedAndTheDebugFormNamesTheLevel) {
  const IntegrityReading level = integrity_reading(kHigh);
  const IntegrityReading denied = integrity_reading(tl::unexpected(E_ACCESSDENIED));
  const IntegrityReading unknown = integrity_reading(tl::unexpected(E_INVALIDARG));
  EXPECT_EQ(level, IntegrityReading{IntegrityReading::Level{kHigh}});
  EXPECT_EQ(denied, IntegrityReading{IntegrityReading::Denied{}});
  EXPECT_EQ(unknown, IntegrityReading{IntegrityReading::Unknown{}});
  // The debug form prints the level in decimal: 0x3000 is 12288.
  EXPECT_EQ(format::debug_text(level), "Level(12288)");
  EXPECT_EQ(format::debug_text(denied), "Denied");
  EXPECT_EQ(format::debug_text(unknown), "Unknown");
}

}  // namespace
}  // namespace noru
