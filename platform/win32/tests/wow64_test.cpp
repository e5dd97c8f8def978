/*
 * Checks how a program finds and calls IsWow64Process2 at run time, against a simulated kernel32.
 * One test covers the lookups that succeed or miss and the error each miss leaves. The other
 * changes the simulated machines, failure and export step by step and calls through a fresh lookup
 * each time.
 */
#include "win32/wow64.h"

#include <gtest/gtest.h>

#include "win32/libloader.h"
#include "win32/processthreads.h"
#include "win32/testing/wow64.h"

namespace {

using IsWow64Process2Fn = decltype(&IsWow64Process2);

// The simulated state lives outside the fixture, so it is reset after each test to keep one test's
// settings from reaching the next.
class Wow64Test : public ::testing::Test {
 protected:
  void TearDown() override { win32sim::reset_wow64(); }
};

TEST_F(Wow64Test, FindsKernel32AndItsExportByNameOnly) {
  HMODULE kernel32 = GetModuleHandleW(u"KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), kernel32);
  EXPECT_NE(GetModuleHandleW(u"ntdll.dll"), kernel32);

  EXPECT_EQ(GetModuleHandleW(u"kernel32"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // The ordinal row passes the number 7 in place of a string pointer, which GetProcAddress takes
  // as an ordinal and must not read as text.
  const struct {
    const char* what;
    HMODULE module;
    LPCSTR name;
    DWORD error;
  } misses[] = {
      {"another export", kernel32, "IsWow64Process3", ERROR_PROC_NOT_FOUND},
      {"an ordinal", kernel32, reinterpret_cast<LPCSTR>(std::uintptr_t{7}), ERROR_PROC_NOT_FOUND},
      {"NTDLL", GetModuleHandleW(u"ntdll.dll"), "IsWow64Process2", ERROR_PROC_NOT_FOUND},
      {"no module", nullptr, "IsWow64Process2", ERROR_INVALID_HANDLE},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(m.what);
    EXPECT_EQ(GetProcAddress(m.module, m.name), nullptr);
    EXPECT_EQ(GetLastError(), m.error);
  }
}

TEST_F(Wow64Test, AnswersWhatTheTestSet) {
  // Looks the export up on every call, so a removal takes effect at once. The result -1 means the
  // export is absent, which keeps it apart from TRUE and FALSE.
  const auto call = [](HANDLE process, USHORT& machine, USHORT& native) -> BOOL {
    FARPROC proc = GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "IsWow64Process2");
    if (proc == nullptr) return -1;
    auto fn = reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void (*)()>(proc));
    return fn(process, &machine, &native);
  };
  USHORT machine = 1, native = 1;
  ASSERT_EQ(call(GetCurrentProcess(), machine, native), TRUE);
  EXPECT_EQ(machine, IMAGE_FILE_MACHINE_UNKNOWN);
  EXPECT_EQ(native, IMAGE_FILE_MACHINE_AMD64);

  win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64);
  ASSERT_EQ(call(GetCurrentProcess(), machine, native), TRUE);
  EXPECT_EQ(native, IMAGE_FILE_MACHINE_ARM64);

  // The value 1 marks both outputs, so the checks after the two failing calls show that neither
  // call wrote to them.
  machine = native = 1;
  EXPECT_EQ(call(nullptr, machine, native), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  win32sim::fail_is_wow64_process2(ERROR_ACCESS_DENIED);
  EXPECT_EQ(call(GetCurrentProcess(), machine, native), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(machine, 1);
  EXPECT_EQ(native, 1);

  win32sim::remove_is_wow64_process2();
  EXPECT_EQ(call(GetCurrentProcess(), machine, native), -1);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // The reset brings back the removed export and replaces the ARM64 set above with the default
  // AMD64.
  win32sim::reset_wow64();
  ASSERT_EQ(call(GetCurrentProcess(), machine, native), TRUE);
  EXPECT_EQ(native, IMAGE_FILE_MACHINE_AMD64);
}

}  // namespace
