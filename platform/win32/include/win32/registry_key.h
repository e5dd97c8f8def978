#pragma once
// A registry key that closes itself, and the reads of it that several callers make. Written
// against the registry calls of win32/registry.h, so it is the same code on Windows and on
// the simulation.

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "win32/registry.h"

namespace noru::win32 {

struct RegistryKeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }  // a failed close changes nothing
};
// An open key; closed when it goes.
using RegistryKey = std::unique_ptr<HKEY__, RegistryKeyClose>;

// RegOpenKeyExW of `path` below `root`; the call's status when it fails.
tl::expected<RegistryKey, LSTATUS> open_registry_key(HKEY root, const std::u16string& path,
                                                     REGSAM access);
// RegCreateKeyExW (a non-volatile key) of `path` below `root`; the call's status when it fails.
tl::expected<RegistryKey, LSTATUS> create_registry_key(HKEY root, const std::u16string& path,
                                                       REGSAM access);

// Value `name` of `key` when it is exactly 4 bytes of REG_DWORD (least significant byte first)
// or REG_DWORD_BIG_ENDIAN (most significant first); none when it is missing, unreadable, of
// another type or of another size.
std::optional<DWORD> read_registry_dword(HKEY key, const std::u16string& name);

}  // namespace noru::win32
