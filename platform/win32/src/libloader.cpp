// The simulated loaded modules: NTDLL (only its handle matters, for its message table) and
// KERNEL32, whose one export here is IsWow64Process2, answering what a test set.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/utf/ascii.h"
#include "sim.h"
#include "win32/processthreads.h"
#include "win32/testing/messages.h"
#include "win32/testing/wow64.h"

namespace win32sim {
namespace {

// Kept as simulation state through with_sim_state, so what a test sets stays in force for later
// calls until it is replaced or reset.
struct Machine {
  USHORT process = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native = IMAGE_FILE_MACHINE_AMD64;
  // Lasts until the whole state is replaced: each IsWow64Process2 call fails with it, while
  // own_module_failure is used up by one call.
  std::optional<DWORD> failure;
  bool exported = true;
  std::optional<DWORD> own_module_failure;  // the next GetModuleHandleW(nullptr)
};

template <class F>
decltype(auto) with_machine(F&& f) {
  return detail::with_sim_state<Machine>(std::forward<F>(f));
}

// The handles are bare numbers to compare; nothing here reads memory through them. They must stay
// non-null and distinct, since GetProcAddress tells modules apart by value.
HMODULE kernel32_handle() { return reinterpret_cast<HMODULE>(std::uintptr_t{0x7ff10000}); }
HMODULE own_module() { return reinterpret_cast<HMODULE>(std::uintptr_t{0x00400000}); }

// Compares the full name, extension included, so KERNEL32.DLL matches but kernel32 does not. The
// name must not be null; GetModuleHandleW handles null before it gets here.
bool names_module(LPCWSTR name, std::u16string_view module) {
  return noru::utf::equals_ascii_ignoring_case(std::u16string_view(name), module);
}

}  // namespace

// Assigns a fresh Machine, which also clears both failures and brings the export back. Set the
// machines first and a failure or a missing export after them.
void set_wow64_machines(USHORT process_machine, USHORT native_machine) {
  with_machine([&](Machine& m) { m = Machine{process_machine, native_machine}; });
}

void fail_is_wow64_process2(DWORD error) {
  with_machine([&](Machine& m) { m.failure = error; });
}

void remove_is_wow64_process2() {
  with_machine([](Machine& m) { m.exported = false; });
}

void reset_wow64() {
  with_machine([](Machine& m) { m = Machine{}; });
}

void fail_next_module_handle(DWORD error) {
  with_machine([&](Machine& m) { m.own_module_failure = error; });
}

namespace detail {

HMODULE ntdll_module() { return reinterpret_cast<HMODULE>(std::uintptr_t{0x7ff00000}); }

}  // namespace detail
}  // namespace win32sim

extern "C" {

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  using namespace win32sim;
  if (lpModuleName == nullptr) {
    // The exchange reads and clears the failure in one step under the state, so the next call with
    // a null name succeeds again.
    const auto failure =
        with_machine([](Machine& m) { return std::exchange(m.own_module_failure, std::nullopt); });
    if (!failure) return own_module();
    detail::set_last_error(*failure);
    return nullptr;
  }
  if (names_module(lpModuleName, u"ntdll.dll")) return detail::ntdll_module();
  if (names_module(lpModuleName, u"kernel32.dll")) return kernel32_handle();
  detail::set_last_error(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // The handle of the program's own module, which GetModuleHandleW returns for null, is refused
  // here as well.
  if (hModule != win32sim::kernel32_handle() && hModule != win32sim::detail::ntdll_module()) {
    win32sim::detail::set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal, not a name.
  const bool by_name = reinterpret_cast<std::uintptr_t>(lpProcName) > 0xFFFF;
  const bool exported =
      win32sim::with_machine([](const win32sim::Machine& m) { return m.exported; });
  // The by_name test must come before strcmp: an ordinal is a small number, not an address that
  // can be read.
  if (hModule == win32sim::kernel32_handle() && by_name && exported &&
      std::strcmp(lpProcName, "IsWow64Process2") == 0)
    // Through void(*)(), the one type every function pointer converts to without a warning.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&IsWow64Process2));
  win32sim::detail::set_last_error(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine) {
  const win32sim::Machine m = win32sim::with_machine([](const win32sim::Machine& s) { return s; });
  DWORD error = ERROR_SUCCESS;
  // A failure set by a test wins over the argument checks, so it shows up even with arguments that
  // are themselves invalid.
  if (m.failure) error = *m.failure;
  else if (hProcess != GetCurrentProcess()) error = ERROR_INVALID_HANDLE;
  else if (pProcessMachine == nullptr) error = ERROR_INVALID_PARAMETER;
  if (error != ERROR_SUCCESS) {
    win32sim::detail::set_last_error(error);
    return FALSE;
  }
  *pProcessMachine = m.process;
  // The native machine is optional for the caller, while a null pProcessMachine has already failed
  // above.
  if (pNativeMachine != nullptr) *pNativeMachine = m.native;
  return TRUE;
}

}  // extern "C"
