#include "windows/integrity.h"

#include <memory>

#include "core/log/log.h"
#include "win32/com.h"
#include "win32/messages.h"
#include "win32/processthreads.h"
#include "win32/security.h"
#include "win32/synch.h"
#include "windows/windows_error.h"

namespace noru {
namespace {

struct CloseKernelHandle {
  void operator()(HANDLE handle) const { (void)CloseHandle(handle); }  // a failed close is ignored
};
using KernelHandle = std::unique_ptr<void, CloseKernelHandle>;

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

// Denied is expected of an elevated window; any other failure is worth a debug line. The
// errors are Windows codes wrapped as HRESULTs, whose low word is the code.
IntegrityReading logged_reading(const tl::expected<std::uint32_t, HRESULT>& level) {
  const IntegrityReading reading = integrity_reading(level);
  if (std::holds_alternative<IntegrityReading::Unknown>(reading.value)) {
    NORU_DEBUG("noru_app_lib::utils", "Couldn't read the focused window's integrity level: {}",
               windows_error_text(static_cast<DWORD>(level.error()) & 0xFFFFu));
  }
  return reading;
}

}  // namespace

tl::expected<std::uint32_t, HRESULT> process_integrity_level(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return tl::unexpected(last_error());
  const KernelHandle token(raw);
  // The label with its SID, which Windows keeps well within 128 bytes.
  alignas(TOKEN_MANDATORY_LABEL) BYTE buffer[128] = {};
  DWORD written = 0;
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer, sizeof buffer, &written))
    return tl::unexpected(last_error());
  const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count == 0 ? 0 : count - 1u));
}

IntegrityReading integrity_reading(const tl::expected<std::uint32_t, HRESULT>& level) {
  if (level) return {IntegrityReading::Level{*level}};
  if (level.error() == E_ACCESSDENIED) return {IntegrityReading::Denied{}};
  return {IntegrityReading::Unknown{}};
}

std::optional<IntegrityReading> foreground_window_integrity() {
  const HWND window = GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == 0) return std::nullopt;
  HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (raw == nullptr) return logged_reading(tl::unexpected(last_error()));
  const KernelHandle process(raw);
  return logged_reading(process_integrity_level(process.get()));
}

}  // namespace noru
