/*
 * Drives the simulated CreateProcessW and checks the log it keeps. Each start is recorded with its
 * command line and the program it resolves to, and a successful one hands back two handles of a
 * process that has already ended. The log and the planned failure live outside the tests, so the
 * fixture resets them before and after each one.
 */
#include "win32/processthreads.h"

#include <string>

#include <gtest/gtest.h>

#include "win32/synch.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/process.h"

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_processes(); }
  void TearDown() override { win32sim::reset_processes(); }
};

// Takes the line by value because CreateProcessW wants a writable command line; data() points into
// this call's own copy.
BOOL start(std::u16string line, const char16_t* application, PROCESS_INFORMATION& info) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info);
}

TEST_F(ProcessTest, RecordsEachStartAndHandsBackClosableHandlesOfAnEndedProcess) {
  const std::size_t handles_before = win32sim::open_handles();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(start(u"\"cmd\" /C start \"\" ms-settings:privacy-microphone", nullptr, info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  // One handle is for the process and one for its thread; each has to be closed by itself.
  EXPECT_EQ(win32sim::open_handles(), handles_before + 2);
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_EQ(win32sim::open_handles(), handles_before);

  ASSERT_TRUE(start(u"notepad.exe a.txt", nullptr, info));
  // This start overwrites info, so the handles of notepad.exe remain only in the log, from which
  // they are closed at the end.
  ASSERT_TRUE(start(u"tool --x", u"C:\\Tools\\tool.exe", info));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  const auto starts = win32sim::process_starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].application, std::nullopt);
  EXPECT_EQ(starts[0].command_line, u"\"cmd\" /C start \"\" ms-settings:privacy-microphone");
  // The program is the first word of the line without its quotes, or the application name where
  // one was given, as in starts[2].
  EXPECT_EQ(starts[0].program, u"cmd");
  EXPECT_TRUE(starts[0].started);
  EXPECT_EQ(starts[1].program, u"notepad.exe");
  EXPECT_EQ(starts[2].program, u"C:\\Tools\\tool.exe");
  EXPECT_FALSE(win32sim::is_open_handle(starts[0].process));
  EXPECT_TRUE(win32sim::is_open_handle(starts[1].process));
  CloseHandle(starts[1].process);
  CloseHandle(starts[1].thread);
}

TEST_F(ProcessTest, APlannedFailureIsRecordedAndLeavesTheLastError) {
  win32sim::fail_next_process_start(ERROR_FILE_NOT_FOUND);
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(start(u"cmd /C", nullptr, info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(info.hProcess, nullptr);
  ASSERT_EQ(win32sim::process_starts().size(), 1u);
  EXPECT_FALSE(win32sim::process_starts()[0].started);
  // Once only.
  ASSERT_TRUE(start(u"cmd /C", nullptr, info));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

}  // namespace
