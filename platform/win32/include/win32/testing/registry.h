#pragma once
// Control of the simulated registry, for tests only. Product code never includes this. Paths
// are below a root key, parts separated by "\", in any ASCII case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/registry.h"

namespace win32sim {

// Calls a test can make fail.
enum class RegistryCall {
  OpenKey,
  CreateKey,
  SetValue,
  GetValue,
  DeleteValue,
  QueryValue,
  CloseKey,
};

// Sets the REG_SZ value `name` of key `path` to `value` (with its null), creating the key.
void seed_registry_string(HKEY root, std::u16string_view path, std::u16string_view name,
                          std::u16string_view value);
// Sets `name` of key `path` to a REG_DWORD value, creating the key: a value of another
// type than the string a reader may expect.
void seed_registry_dword(HKEY root, std::u16string_view path, std::u16string_view name,
                         DWORD value);
// Sets `name` of key `path` to REG_DWORD_BIG_ENDIAN: `value`'s bytes most significant first.
void seed_registry_dword_big_endian(HKEY root, std::u16string_view path, std::u16string_view name,
                                    DWORD value);
// Sets `name` of key `path` to REG_EXPAND_SZ `value` (with its null), creating the key.
void seed_registry_expand_string(HKEY root, std::u16string_view path, std::u16string_view name,
                                 std::u16string_view value);
// Sets `name` of key `path` to REG_MULTI_SZ: each string with its null, then one more null.
void seed_registry_multi_string(HKEY root, std::u16string_view path, std::u16string_view name,
                                const std::vector<std::u16string>& strings);
// Sets `name` of key `path` to `type` with exactly `data`, creating the key: for values a
// careless writer left behind (no null, several nulls, an odd length, a DWORD of 3 or 8
// bytes).
void seed_registry_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                         std::vector<BYTE> data);
// The value as a string without its null; nullopt when the key or value is missing or the
// value is not REG_SZ.
std::optional<std::u16string> registry_string(HKEY root, std::u16string_view path,
                                              std::u16string_view name);
bool registry_key_exists(HKEY root, std::u16string_view path);

// The next `call` returns `error` and changes nothing; once. A failed CloseKey still closes
// the handle, so open_registry_keys() shows whether the caller closed it.
void fail_next_registry_call(RegistryCall call, LSTATUS error);
// Every RegOpenKeyExW of key `path` fails with `error` until the next reset, whether the key
// exists or not.
void fail_registry_key_open(HKEY root, std::u16string_view path, LSTATUS error);
// Handles opened or created and not yet closed.
std::size_t open_registry_keys();

// An empty registry, no planned failure or failing key. Open handles stay valid (on a key that is
// gone).
void reset_registry();

}  // namespace win32sim
