// The simulated registry: keys by their full lower-cased path, values with their type and
// bytes, and the open handles with the access each was opened with.

#include "win32/registry.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim.h"
#include "win32/testing/registry.h"

namespace win32sim {
namespace {

struct Value {
  DWORD type = REG_SZ;
  std::vector<BYTE> bytes;
};

// Holds the path rather than a pointer to the key, so a handle outlives reset_registry and each
// call looks its key up afresh.
struct Handle {
  std::u16string path;  // the key's full canonical path
  REGSAM access = 0;
};

// next_failure has one slot per RegistryCall, emptied by the call that meets it; failing_opens
// stays in force until the reset.
struct State {
  // "hkcu\software\..." -> values by lower-cased name; a key exists when it is here.
  std::map<std::u16string, std::map<std::u16string, Value>> keys;
  std::map<std::uintptr_t, Handle> handles;
  // Ids only grow, so a closed handle's value does not come back as another key's.
  std::uintptr_t next_handle = 0x1000;
  std::array<std::optional<LSTATUS>, 7> next_failure;
  std::map<std::u16string, LSTATUS> failing_opens;  // by canonical path
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

// Only A to Z are folded: names that differ in the case of any other letter stay distinct.
std::u16string fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// A null name or subkey reads as empty: the key's unnamed value, or the key itself.
std::u16string_view view(LPCWSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// The canonical path of `sub` below `parent`; nullopt for a handle that is not open.
std::optional<std::u16string> resolve(const State& s, HKEY parent, std::u16string_view sub) {
  std::u16string base;
  if (parent == HKEY_CURRENT_USER) {
    base = u"hkcu";
  } else if (parent == HKEY_LOCAL_MACHINE) {
    base = u"hklm";
  } else {
    // Anything but the two roots must be an open handle, whose stored path is already folded.
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(parent));
    if (it == s.handles.end()) return std::nullopt;
    base = it->second.path;
  }
  // Empty parts ("a\\b", a trailing "\") are skipped.
  while (!sub.empty()) {
    auto cut = sub.find(u'\\');
    auto part = sub.substr(0, cut);
    if (!part.empty()) base += u'\\' + fold(part);
    if (cut == std::u16string_view::npos) break;
    sub.remove_prefix(cut + 1);
  }
  return base;
}

// The open handle behind `key` with its access; the root keys have every right.
std::optional<Handle> handle_of(const State& s, HKEY key) {
  // resolve cannot fail for a root, so its result is dereferenced unchecked.
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
    return Handle{*resolve(s, key, {}), KEY_ALL_ACCESS};
  auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == s.handles.end()) return std::nullopt;
  return it->second;
}

// Reads and empties the slot in one step, so a set failure hits one call. Callers that check their
// parameters do so first, so a call refused for those does not use it up.
std::optional<LSTATUS> take_failure(State& s, RegistryCall call) {
  return std::exchange(s.next_failure[static_cast<std::size_t>(call)], std::nullopt);
}

HKEY open_handle(State& s, std::u16string path, REGSAM access) {
  const std::uintptr_t id = s.next_handle;
  s.next_handle += 4;
  s.handles.emplace(id, Handle{std::move(path), access});
  return reinterpret_cast<HKEY>(id);
}

// Creates `path` and every parent below its root.
void create_key(State& s, const std::u16string& path) {
  // For hkcu\a\b this adds hkcu, then hkcu\a, and the line after the loop adds the whole path.
  // try_emplace leaves a key that exists, and its values, as they are.
  for (auto cut = path.find(u'\\'); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1))
    s.keys.try_emplace(path.substr(0, cut));
  s.keys.try_emplace(path);
}

// Stores the closing null as well, which resize has zeroed: "ab" becomes 6 bytes.
Value string_value(std::u16string_view text) {
  Value v;
  v.bytes.resize((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(v.bytes.data(), text.data(), text.size() * sizeof(char16_t));
  return v;
}

// Copes with bytes of any length: an odd last byte is dropped by the division, so 5 bytes give 2
// units, and without a null find returns npos and all the text is kept.
std::u16string string_of(const Value& v) {
  std::u16string text(v.bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), v.bytes.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

// A root handle that is not open makes this do nothing, without a sign to the caller. An existing
// value of that name is replaced, type included.
void seed_registry_string(HKEY root, std::u16string_view path, std::u16string_view name,
                          std::u16string_view value) {
  with_state([&](State& s) {
    auto key = resolve(s, root, path);
    if (!key) return;
    create_key(s, *key);
    s.keys[*key][fold(name)] = string_value(value);
  });
}

// The bytes are stored unchecked against the type, so a test can seed a value whose size or ending
// does not fit it.
void seed_registry_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                         std::vector<BYTE> data) {
  with_state([&](State& s) {
    auto key = resolve(s, root, path);
    if (!key) return;
    create_key(s, *key);
    s.keys[*key][fold(name)] = Value{type, std::move(data)};
  });
}

void seed_registry_dword(HKEY root, std::u16string_view path, std::u16string_view name,
                         DWORD value) {
  std::vector<BYTE> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  seed_registry_value(root, path, name, REG_DWORD, std::move(bytes));
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void seed_registry_dword_big_endian(HKEY root, std::u16string_view path, std::u16string_view name,
                                    DWORD value) {
  std::vector<BYTE> bytes{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  seed_registry_value(root, path, name, REG_DWORD_BIG_ENDIAN, std::move(bytes));
}

void seed_registry_expand_string(HKEY root, std::u16string_view path, std::u16string_view name,
                                 std::u16string_view value) {
  seed_registry_value(root, path, name, REG_EXPAND_SZ, string_value(value).bytes);
}

// Each string brings its own null and string_value adds the one that ends the list: {a, b} becomes
// a, 0, b, 0, 0, which is 10 bytes. An empty list is a single null.
void seed_registry_multi_string(HKEY root, std::u16string_view path, std::u16string_view name,
                                const std::vector<std::u16string>& strings) {
  std::u16string joined;
  for (const auto& text : strings) joined.append(text).push_back(u'\0');
  seed_registry_value(root, path, name, REG_MULTI_SZ, string_value(joined).bytes);
}

// The same nullopt stands for a closed root handle, a missing key, a missing value and a value of
// another type.
std::optional<std::u16string> registry_string(HKEY root, std::u16string_view path,
                                              std::u16string_view name) {
  return with_state([&](const State& s) -> std::optional<std::u16string> {
    auto key = resolve(s, root, path);
    if (!key) return std::nullopt;
    auto k = s.keys.find(*key);
    if (k == s.keys.end()) return std::nullopt;
    auto v = k->second.find(fold(name));
    if (v == k->second.end() || v->second.type != REG_SZ) return std::nullopt;
    return string_of(v->second);
  });
}

bool registry_key_exists(HKEY root, std::u16string_view path) {
  return with_state([&](const State& s) {
    auto key = resolve(s, root, path);
    return key && s.keys.count(*key) != 0;
  });
}

void fail_next_registry_call(RegistryCall call, LSTATUS error) {
  with_state([&](State& s) { s.next_failure[static_cast<std::size_t>(call)] = error; });
}

// Applies to this exact path, whether or not the key exists, and only to RegOpenKeyExW: creating
// the key or opening one below it is not affected.
void fail_registry_key_open(HKEY root, std::u16string_view path, LSTATUS error) {
  with_state([&](State& s) {
    if (auto key = resolve(s, root, path)) s.failing_opens[*key] = error;
  });
}

// The root keys never enter the map, so they do not count: a test can expect 0 once everything it
// opened is closed.
std::size_t open_registry_keys() {
  return with_state([](const State& s) { return s.handles.size(); });
}

// Open handles are kept, so open_registry_keys still counts them and they can be closed. Value
// calls through them give ERROR_FILE_NOT_FOUND until the key is created again.
void reset_registry() {
  with_state([](State& s) {
    s.keys.clear();
    s.next_failure = {};
    s.failing_opens.clear();
  });
}

}  // namespace win32sim

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                      PHKEY phkResult) {
  using namespace win32sim;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::OpenKey)) return *error;
    auto path = resolve(s, hKey, view(lpSubKey));
    if (!path) return ERROR_INVALID_HANDLE;
    // Looked up before the key itself, so a path set to fail gives its error even when the key is
    // missing.
    if (auto failing = s.failing_opens.find(*path); failing != s.failing_opens.end())
      return failing->second;
    if (s.keys.count(*path) == 0) return ERROR_FILE_NOT_FOUND;
    *phkResult = open_handle(s, std::move(*path), samDesired);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                        DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  using namespace win32sim;
  if (phkResult == nullptr || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::CreateKey)) return *error;
    auto path = resolve(s, hKey, view(lpSubKey));
    if (!path) return ERROR_INVALID_HANDLE;
    // Must be read before create_key, after which the key is there in either case.
    const bool existed = s.keys.count(*path) != 0;
    create_key(s, *path);
    *phkResult = open_handle(s, std::move(*path), samDesired);
    if (lpdwDisposition != nullptr)
      *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
  using namespace win32sim;
  if (dwType != REG_SZ) return ERROR_NOT_SUPPORTED;
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::SetValue)) return *error;
    auto handle = handle_of(s, hKey);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    auto key = s.keys.find(handle->path);
    if (key == s.keys.end()) return ERROR_FILE_NOT_FOUND;  // reset under an open handle
    Value v;
    v.type = dwType;
    // The bytes are kept as given, with no null added; RegGetValueW makes up for a missing one,
    // RegQueryValueExW does not.
    v.bytes.assign(lpData, lpData + cbData);
    key->second[fold(view(lpValueName))] = std::move(v);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                     PVOID pvData, LPDWORD pcbData) {
  using namespace win32sim;
  if (dwFlags != RRF_RT_REG_SZ || (pvData != nullptr && pcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::GetValue)) return *error;
    auto handle = handle_of(s, hkey);
    if (!handle) return ERROR_INVALID_HANDLE;
    // A subkey is opened afresh for reading; the handle itself needs the right.
    if (view(lpSubKey).empty() && (handle->access & KEY_QUERY_VALUE) == 0)
      return ERROR_ACCESS_DENIED;
    auto path = resolve(s, hkey, view(lpSubKey));
    auto key = s.keys.find(*path);
    if (key == s.keys.end()) return ERROR_FILE_NOT_FOUND;
    auto value = key->second.find(fold(view(lpValue)));
    if (value == key->second.end()) return ERROR_FILE_NOT_FOUND;
    if (value->second.type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
    // The string up to its first null, with one null after it, whatever was stored.
    const std::u16string text = string_of(value->second);
    // Size in bytes with the closing null: "ab" needs 6.
    const auto needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    if (pdwType != nullptr) *pdwType = REG_SZ;
    // With neither buffer nor size the call only tells whether the string exists, and its type.
    if (pcbData == nullptr) return ERROR_SUCCESS;
    if (pvData == nullptr) {
      *pcbData = needed;
      return ERROR_SUCCESS;
    }
    // The caller's room has to be read before the size needed is written over it; on
    // ERROR_MORE_DATA the caller finds there how much to ask for.
    const DWORD room = *pcbData;
    *pcbData = needed;
    if (room < needed) return ERROR_MORE_DATA;
    std::memcpy(pvData, text.c_str(), needed);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  using namespace win32sim;
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::QueryValue)) return *error;
    auto handle = handle_of(s, hKey);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    auto key = s.keys.find(handle->path);
    if (key == s.keys.end()) return ERROR_FILE_NOT_FOUND;  // reset under an open handle
    auto value = key->second.find(fold(view(lpValueName)));
    if (value == key->second.end()) return ERROR_FILE_NOT_FOUND;
    // The raw stored size, for a value of any type; unlike in RegGetValueW nothing is cut at a
    // null or added.
    const auto size = static_cast<DWORD>(value->second.bytes.size());
    if (lpType != nullptr) *lpType = value->second.type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    const DWORD room = *lpcbData;
    *lpcbData = size;
    if (lpData == nullptr) return ERROR_SUCCESS;
    if (room < size) return ERROR_MORE_DATA;
    // An empty vector's data() may be null, which memcpy must not be given.
    if (size != 0) std::memcpy(lpData, value->second.bytes.data(), size);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  using namespace win32sim;
  return with_state([&](State& s) -> LSTATUS {
    if (auto error = take_failure(s, RegistryCall::DeleteValue)) return *error;
    auto handle = handle_of(s, hKey);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    auto key = s.keys.find(handle->path);
    // erase returns 0 when there was no such value, so a missing key and a missing value give the
    // same error.
    if (key == s.keys.end() || key->second.erase(fold(view(lpValueName))) == 0)
      return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  using namespace win32sim;
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return with_state([&](State& s) -> LSTATUS {
    // The handle goes even when a failure is set, so open_registry_keys drops by one and a second
    // close gives ERROR_INVALID_HANDLE.
    const bool open = s.handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) != 0;
    if (auto error = take_failure(s, RegistryCall::CloseKey)) return *error;
    return open ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

}  // extern "C"
