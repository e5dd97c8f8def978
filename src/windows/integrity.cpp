#include "windows/integrity.h"

#include <memory>

#include "win32/com.h"
#include "win32/security.h"
#include "win32/synch.h"

namespace noru {
namespace {

struct CloseToken {
  void operator()(HANDLE token) const { (void)CloseHandle(token); }  // a failed close is ignored
};
using Token = std::unique_ptr<void, CloseToken>;

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

tl::expected<std::uint32_t, HRESULT> process_integrity_level(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return tl::unexpected(last_error());
  const Token token(raw);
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

}  // namespace noru

namespace noru {

std::optional<IntegrityReading> foreground_window_integrity() { return std::nullopt; }

}  // namespace noru
