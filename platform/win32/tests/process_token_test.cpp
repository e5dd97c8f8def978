/*
 * Checks how simulated processes and their tokens open and how a token's integrity level is read.
 * The path is the one an application takes: OpenProcess or GetCurrentProcess, then
 * OpenProcessToken, then GetTokenInformation, whose buffer receives a label with the SID behind
 * it. The tests set up the processes, tokens and errors beforehand. That setup is shared state, so
 * the fixture resets it on both sides of each test.
 */
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "win32/security.h"
#include "win32/synch.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/process_token.h"

namespace {

class ProcessTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_process_tokens(); }
  void TearDown() override { win32sim::reset_process_tokens(); }
};

// A buffer as aligned as the label it receives.
using LabelBuffer = std::array<std::uint64_t, 16>;

TEST_F(ProcessTokenTest, TheCurrentProcessReadsMediumThroughAClosableToken) {
  const std::size_t handles_before = win32sim::open_handles();
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(win32sim::open_handles(), handles_before + 1);

  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The SID takes 12 bytes: 8 fixed ones and 4 for its single sub-authority.
  EXPECT_EQ(needed, sizeof(TOKEN_MANDATORY_LABEL) + 12);

  LabelBuffer buffer{};
  DWORD written = 0;
  ASSERT_TRUE(
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), sizeof buffer, &written));
  EXPECT_EQ(written, needed);
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  const PSID sid = label->Label.Sid;
  // The label's pointer leads into the same buffer, right behind the label, so the SID is valid
  // only as long as the buffer is.
  EXPECT_EQ(static_cast<const void*>(sid), static_cast<const void*>(label + 1));
  EXPECT_EQ(*GetSidSubAuthorityCount(sid), 1);
  EXPECT_EQ(*GetSidSubAuthority(sid, 0), 0x2000u);

  EXPECT_TRUE(CloseHandle(token));
  EXPECT_EQ(win32sim::open_handles(), handles_before);
  // The buffer is large enough and the query worked before, so the closed handle is the one reason
  // left for this failure.
  EXPECT_FALSE(
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), sizeof buffer, &written));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTokenTest, OtherProcessesOpenAsTheTestMadeThem) {
  // Three kinds of process: 4100 has a SID with one sub-authority, 4200 refuses to open, and 4300
  // has a SID with none. An id that was not added, such as 9999, is an invalid parameter instead
  // of a denied access.
  win32sim::add_process(4100, {.integrity_sid = {0x3000}});
  win32sim::add_process(4200, {}, ERROR_ACCESS_DENIED);
  win32sim::add_process(4300, {.integrity_sid = {}});

  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 9999), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 4200), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Without query rights the process opens, its token does not.
  HANDLE bare = OpenProcess(0, FALSE, 4100);
  ASSERT_NE(bare, nullptr);
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(bare, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(bare));

  const struct {
    DWORD id;
    UCHAR count;
  } cases[] = {{4100, 1}, {4300, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, c.id);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    LabelBuffer buffer{};
    DWORD written = 0;
    ASSERT_TRUE(
        GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), sizeof buffer, &written));
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), c.count);
    // A SID with a count of 0 has no sub-authority to point to, so the value is read only for
    // 4100.
    if (c.count == 1) {
      EXPECT_EQ(*GetSidSubAuthority(sid, 0), 0x3000u);
    }
    CloseHandle(token);
    CloseHandle(process);
  }
}

TEST_F(ProcessTokenTest, TokensFailAsTheTestSaid) {
  win32sim::set_current_process_token({.open_error = ERROR_ACCESS_DENIED});
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Here the token opens and the error waits for the query, unlike open_error above, which leaves
  // no token to close.
  win32sim::set_current_process_token({.query_error = ERROR_INVALID_DATA});
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  LabelBuffer buffer{};
  DWORD written = 0;
  EXPECT_FALSE(
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), sizeof buffer, &written));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  CloseHandle(token);

  // A token opened without TOKEN_QUERY cannot be read.
  win32sim::reset_process_tokens();
  // The reset has dropped the query error set above, so the denial below comes from the missing
  // access right alone.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
  EXPECT_FALSE(
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), sizeof buffer, &written));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(token);
}

}  // namespace
