#pragma once
// The integrity level of a process. Windows refuses simulated input into a window of a process
// whose level is above the sender's, so the paste compares its own level with the target's.
// Safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include <tl/expected.hpp>

#include "core/format/record.h"
#include "win32/windows.h"

namespace noru {

// The last sub-authority of the integrity SID of `process`'s token (Windows uses 0x2000 for
// medium, 0x3000 for high), or the system's error as an HRESULT. `process` is
// GetCurrentProcess() or a process opened with PROCESS_QUERY_LIMITED_INFORMATION. Logs nothing.
tl::expected<std::uint32_t, HRESULT> process_integrity_level(HANDLE process);

// A level as the paste logs it: `Level(8192)`, `Denied` (opening the process or reading its
// level was refused) or `Unknown` (any other failure).
struct IntegrityReading {
  struct Level {
    std::uint32_t level = 0;
    friend bool operator==(const Level&, const Level&) = default;
  };
  struct Denied {
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Level, Denied, Unknown> value;
  friend bool operator==(const IntegrityReading&, const IntegrityReading&) = default;
};

// E_ACCESSDENIED reads as Denied, any other error as Unknown.
IntegrityReading integrity_reading(const tl::expected<std::uint32_t, HRESULT>& level);

// The reading of the process that owns the foreground window; nullopt when there is no
// foreground window or no process id for it.
std::optional<IntegrityReading> foreground_window_integrity();

constexpr auto describe(const IntegrityReading::Level*) {
  return format::record("Level", format::field("level", &IntegrityReading::Level::level))
      .as_newtype();
}
constexpr auto describe(const IntegrityReading*) {
  return format::tagged(
      "IntegrityReading", &IntegrityReading::value,
      std::array<std::string_view, 3>{"Level", "Denied", "Unknown"},
      std::array{format::Shape::Newtype, format::Shape::Unit, format::Shape::Unit});
}

}  // namespace noru
