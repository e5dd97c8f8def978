/*
 * Opens or creates a registry key through the Windows calls and reads a DWORD stored in either
 * byte order. The two openers turn a failing status into the error side of tl::expected and
 * otherwise hand the raw handle to a RegistryKey. The reader gives nullopt for a failed query,
 * another size or another type.
 */
#include "win32/registry_key.h"

#include <array>
#include <cstddef>

namespace noru::win32 {
namespace {

constexpr auto kSuccess = static_cast<LSTATUS>(ERROR_SUCCESS);

LPCWSTR wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

}  // namespace

tl::expected<RegistryKey, LSTATUS> open_registry_key(HKEY root, const std::u16string& path,
                                                     REGSAM access) {
  HKEY raw = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, wide(path), 0, access, &raw);
  if (status != kSuccess) return tl::unexpected(status);
  return RegistryKey(raw);
}

tl::expected<RegistryKey, LSTATUS> create_registry_key(HKEY root, const std::u16string& path,
                                                       REGSAM access) {
  HKEY raw = nullptr;
  const LSTATUS status = RegCreateKeyExW(root, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         access, nullptr, &raw, nullptr);
  if (status != kSuccess) return tl::unexpected(status);
  return RegistryKey(raw);
}

std::optional<DWORD> read_registry_dword(HKEY key, const std::u16string& name) {
  DWORD type = 0;
  std::array<BYTE, 4> bytes{};
  // Goes in as the room and comes back as the stored size, which has to be 4 again.
  DWORD size = bytes.size();
  // A longer value does not fit and fails with ERROR_MORE_DATA: of another size, so not used.
  if (RegQueryValueExW(key, wide(name), nullptr, &type, bytes.data(), &size) != kSuccess ||
      size != bytes.size())
    return std::nullopt;
  DWORD value = 0;
  if (type == REG_DWORD) {
    // Built byte by byte, so the host's own order plays no part: 04 03 02 01 is taken from the end
    // and gives 0x01020304.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  } else if (type == REG_DWORD_BIG_ENDIAN) {
    for (BYTE byte : bytes) value = (value << 8) | byte;
  } else {
    return std::nullopt;
  }
  return value;
}

}  // namespace noru::win32
