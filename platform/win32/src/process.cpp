// The simulated process starts: each call is recorded and nothing runs. A started process
// has ended already, so its handle is a signalled event that CloseHandle releases.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"
#include "win32/synch.h"
#include "win32/testing/process.h"

namespace win32sim {
namespace {

struct State {
  std::vector<ProcessStart> starts;
  std::optional<DWORD> next_failure;
  DWORD next_id = 4000;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

// The first token of a command line, as CreateProcessW reads it without an application name.
std::u16string first_token(std::u16string_view line) {
  // A quoted name may hold blanks: "C:\a b\x.exe" -v gives C:\a b\x.exe. With no closing quote,
  // find returns npos and the rest of the line is the token.
  if (!line.empty() && line.front() == u'"') {
    line.remove_prefix(1);
    return std::u16string(line.substr(0, line.find(u'"')));
  }
  return std::u16string(line.substr(0, line.find_first_of(u" \t")));
}

}  // namespace

std::vector<ProcessStart> process_starts() {
  return with_state([](const State& s) { return s.starts; });
}

void fail_next_process_start(DWORD error) {
  with_state([&](State& s) { s.next_failure = error; });
}

// next_id is left to run on, so ids handed out before a reset do not come back after it.
void reset_processes() {
  with_state([](State& s) {
    s.starts.clear();
    s.next_failure.reset();
  });
}

}  // namespace win32sim

extern "C" {

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES /*lpProcessAttributes*/,
                    LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  using namespace win32sim;
  // A call refused here is not recorded and leaves a failure set by fail_next_process_start for
  // the next valid call.
  if ((lpApplicationName == nullptr && lpCommandLine == nullptr) || lpStartupInfo == nullptr ||
      lpProcessInformation == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProcessStart start;
  if (lpApplicationName != nullptr) start.application = std::u16string(lpApplicationName);
  if (lpCommandLine != nullptr) start.command_line = lpCommandLine;
  // An application name wins over the command line and is taken whole, blanks included.
  start.program = start.application ? *start.application : first_token(start.command_line);
  start.inherit_handles = bInheritHandles != FALSE;
  start.creation_flags = dwCreationFlags;
  start.has_environment = lpEnvironment != nullptr;
  if (lpCurrentDirectory != nullptr) start.current_directory = std::u16string(lpCurrentDirectory);
  start.startup_flags = lpStartupInfo->dwFlags;

  // Taking the failure also clears it, so it fails one start only.
  const std::optional<DWORD> failure =
      with_state([](State& s) { return std::exchange(s.next_failure, std::nullopt); });
  if (failure) {
    // A failed start is recorded too, without the handles and the started mark that are set
    // further down.
    with_state([&](State& s) { s.starts.push_back(std::move(start)); });
    detail::set_last_error(*failure);
    return FALSE;
  }
  // Kernel handles, so that CloseHandle and the handle count treat them as any other.
  HANDLE process = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Manual-reset and signalled from the start, so a wait on either handle returns at once, however
  // often it is repeated.
  HANDLE thread = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (process == nullptr || thread == nullptr) {
    // Whichever event was made is released here, since the caller gets no handles; the error is
    // set after the closes so that it is the one left standing.
    if (process != nullptr) CloseHandle(process);
    if (thread != nullptr) CloseHandle(thread);
    detail::set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  start.started = true;
  start.process = process;
  start.thread = thread;
  with_state([&](State& s) {
    lpProcessInformation->hProcess = process;
    lpProcessInformation->hThread = thread;
    // The first start gives process 4000 and thread 4004, the second 4008 and 4012, so process and
    // thread ids do not overlap.
    lpProcessInformation->dwProcessId = s.next_id;
    lpProcessInformation->dwThreadId = s.next_id + 4;
    s.next_id += 8;
    s.starts.push_back(std::move(start));
  });
  return TRUE;
}

}  // extern "C"

extern "C" {

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(std::intptr_t{-1}); }

}  // extern "C"
