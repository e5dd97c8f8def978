// The simulated message tables behind FormatMessageW: the system's and NTDLL's, changeable by
// tests. The audio client's own codes have no text, as on many Windows installations.

#include <cstring>
#include <map>
#include <variant>

#include "core_audio_sim.h"
#include "sim.h"

namespace win32sim {
namespace {

// A text, or the last error FormatMessageW leaves for a code without one.
using Entry = std::variant<std::u16string, DWORD>;

// Finds the text for an error code and returns it the way FormatMessageW does. with_messages calls
// stock before each access, so setters and lookups start from the built-in texts. An entry holds
// either a text or the last error to report in its place. When a caller names both sources, the
// ntdll table is asked first and the system table second.
struct Messages {
  std::map<DWORD, Entry> system;
  std::map<DWORD, Entry> ntdll;
  // Once true, stock leaves the tables alone, which preserves the changes tests have made.
  bool stocked = false;
};

void stock(Messages& m) {
  if (m.stocked) return;
  m.stocked = true;
  m.system = {
      {0, u"The operation completed successfully."},
      {2, u"The system cannot find the file specified."},
      {5, u"Access is denied."},
      {6, u"The handle is invalid."},
      {8, u"Not enough memory resources are available to process this command."},
      {14, u"Not enough memory resources are available to complete this operation."},
      {87, u"The parameter is incorrect."},
      {1168, u"Element not found."},
      {0x80004001u, u"Not implemented"},
      {0x80004002u, u"No such interface supported"},
      {0x80004003u, u"Invalid pointer"},
      {0x80004005u, u"Unspecified error"},
      {0x8000FFFFu, u"Catastrophic failure"},
      {0x80010106u, u"Cannot change thread mode after it is set."},
      {0x800401F0u, u"CoInitialize has not been called."},
  };
  // This table has no built-in texts; clearing it lets a reset drop those added by tests.
  m.ntdll.clear();
}

template <class F>
decltype(auto) with_messages(F&& f) {
  return detail::with_sim_state<Messages>([&](Messages& m) {
    stock(m);
    return f(m);
  });
}

// The entry for `code` in `table`; Win32 codes wrapped in an HRESULT are also found by their
// number, as the system finds them.
std::optional<Entry> look_up(const std::map<DWORD, Entry>& table, DWORD code) {
  if (auto it = table.find(code); it != table.end()) return it->second;
  // An exact entry wins; otherwise 0x80070005 is looked up as 5 and gives "Access is denied."
  if ((code & 0xFFFF0000u) == 0x80070000u)
    if (auto it = table.find(code & 0xFFFFu); it != table.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// Give the text without a line break, because FormatMessageW appends one.
void set_system_message(DWORD code, std::u16string text) {
  with_messages([&](Messages& m) { m.system[code] = std::move(text); });
}

// Stores the error over the text instead of erasing the entry. Removing 5 therefore also makes
// 0x80070005 report last_error, unless that code has an entry of its own.
void remove_system_message(DWORD code, DWORD last_error) {
  with_messages([&](Messages& m) { m.system[code] = last_error; });
}

void set_ntdll_message(DWORD code, std::u16string text) {
  with_messages([&](Messages& m) { m.ntdll[code] = std::move(text); });
}

namespace detail {

void reset_messages() {
  with_messages([](Messages& m) {
    // Without this, stock would return at once and keep the tests' changes.
    m.stocked = false;
    stock(m);
  });
}

}  // namespace detail
}  // namespace win32sim

extern "C" {

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                     LPWSTR lpBuffer, DWORD nSize, va_list* /*Arguments*/) {
  using win32sim::Entry;
  const bool from_system = (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  // Only the ntdll handle counts as a module source; with another handle the call goes on only if
  // the system flag is set too.
  const bool from_module = (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) != 0 &&
                           lpSource == static_cast<LPCVOID>(win32sim::detail::ntdll_module());
  if ((!from_system && !from_module) || lpBuffer == nullptr ||
      (dwFlags & FORMAT_MESSAGE_FROM_STRING) != 0) {
    win32sim::detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto entry = win32sim::with_messages([&](win32sim::Messages& m) {
    std::optional<Entry> found;
    if (from_module) found = win32sim::look_up(m.ntdll, dwMessageId);
    if (!found && from_system) found = win32sim::look_up(m.system, dwMessageId);
    return found;
  });
  if (!entry || std::holds_alternative<DWORD>(*entry)) {
    win32sim::detail::set_last_error(entry ? std::get<DWORD>(*entry) : ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::u16string text = std::get<std::u16string>(*entry) + u"\r\n";
  // "Access is denied." has 17 units, 19 with the line break and 20 with the terminator, so 40
  // bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  WCHAR* out = lpBuffer;
  if ((dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // With this flag lpBuffer is really the address of a pointer, which receives the new buffer;
    // nSize is not consulted.
    out = reinterpret_cast<WCHAR*>(win32sim::detail::local_alloc(bytes));
    if (out == nullptr) {
      win32sim::detail::set_last_error(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<WCHAR**>(lpBuffer) = out;
  } else if (text.size() + 1 > nSize) {
    // nSize must cover the terminator: for those 19 units, 19 is refused and 20 is enough.
    win32sim::detail::set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  // The count leaves out the terminator, so 0 can stand for failure alone.
  return static_cast<DWORD>(text.size());
}

}  // extern "C"
