#include "sim.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/sync/guarded.h"
#include "win32/testing/environment.h"
#include "win32/testing/messages.h"

namespace win32sim {
namespace {

using Variables = std::optional<std::map<std::string, std::string>>;

// NOTE: the simulated system's own state, one per process like the system it stands for.
noru::Guarded<Variables>& test_environment() {
  static noru::Guarded<Variables> variables;
  return variables;
}

// Windows keeps the last error per thread.
thread_local DWORD last_error = ERROR_SUCCESS;

std::atomic<noru::Clock*> timer_clock{nullptr};  // null: the system's

}  // namespace

void use_clock(noru::Clock& clock) { timer_clock.store(&clock); }

void use_system_clock() { timer_clock.store(nullptr); }

void use_environment(std::map<std::string, std::string> variables) {
  test_environment().with([&](Variables& v) { v = std::move(variables); },
                          noru::OnPoison::recover());
}

void use_process_environment() {
  test_environment().with([](Variables& v) { v.reset(); }, noru::OnPoison::recover());
}

namespace detail {

void set_last_error(DWORD error) { last_error = error; }

noru::Clock& sim_clock() {
  noru::Clock* clock = timer_clock.load();
  return clock != nullptr ? *clock : noru::system_clock();
}

BYTE* local_alloc(std::size_t size) {
  // malloc(0) may give nullptr, which would read as a failure.
  return static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size));
}

std::optional<std::string> get_env(const std::string& name) {
  return test_environment().with(
      [&](const Variables& v) -> std::optional<std::string> {
        if (v) {
          auto it = v->find(name);
          if (it == v->end()) return std::nullopt;
          return it->second;
        }
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      noru::OnPoison::recover());
}

}  // namespace detail
}  // namespace win32sim

extern "C" {

DWORD GetLastError() { return win32sim::last_error; }

void SetLastError(DWORD dwErrCode) { win32sim::last_error = dwErrCode; }

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

}  // extern "C"
