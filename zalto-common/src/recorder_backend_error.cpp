/*
 * Turns a failure's text into a RecorderBackendError and maps host kind numbers to back-end kinds.
 * classify works in two independent steps: it refines the kind from the lower-cased text and the
 * code found by os_error_code, then looks the same code up for a readable hint. So a text can gain
 * a hint while its kind stays, or change kind without a hint. The functions share only constant
 * tables.
 */
#include "zalto_recorder/recorder_backend_error.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/format/debug.h"
#include "fields.h"

namespace zalto::recorder {
namespace {

// One row of the hint table. The code is the unsigned form of the signed number in the text; the
// hint prints the description first, then name and code.
struct KnownCode {
  std::uint32_t code;
  std::string_view name;
  std::string_view description;
};

// Windows audio codes whose system texts say little to a user.
constexpr std::array<KnownCode, 5> kKnownCodes{{
    {0x88890004, "AUDCLNT_E_DEVICE_INVALIDATED", "the device was removed or disabled"},
    {0x8889000A, "AUDCLNT_E_DEVICE_IN_USE", "another application has exclusive use of the device"},
    {0x88890010, "AUDCLNT_E_SERVICE_NOT_RUNNING", "the Windows Audio service is not running"},
    {0x88890026, "AUDCLNT_E_RESOURCES_INVALIDATED", "the stream's resources were invalidated"},
    {0x80070490, "ERROR_NOT_FOUND",
     "the audio endpoint is gone (the Windows Audio service restarted?)"},
}};

// Both codes also have rows in kKnownCodes, so a text reclassified through them gets a hint as
// well.
constexpr std::uint32_t kErrorNotFound = 0x80070490;
constexpr std::uint32_t kServiceNotRunning = 0x88890010;

// Kept in lower case because classify searches the lower-cased text; a capital letter here would
// never match. The last two are the same code: 0x80070005 is -2147024891 as a signed 32-bit
// number.
constexpr std::array<std::string_view, 4> kAccessDeniedPhrases{
    "access is denied", "permission denied", "0x80070005", "os error -2147024891"};

// Changes A to Z only, so the bytes of non-ASCII UTF-8 characters pass through and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

const KnownCode* known_code(std::optional<std::int32_t> code) {
  if (!code) return nullptr;
  // The cast wraps modulo 2^32: -2004287478 becomes 2290679818, which is 0x8889000A.
  const auto unsigned_code = static_cast<std::uint32_t>(*code);
  for (const KnownCode& known : kKnownCodes) {
    if (known.code == unsigned_code) return &known;
  }
  return nullptr;
}

}  // namespace

std::string_view kind_name(RecorderBackendErrorKind kind) {
  switch (kind) {
    case RecorderBackendErrorKind::DeviceUnavailable: return "DeviceUnavailable";
    case RecorderBackendErrorKind::DeviceBusy: return "DeviceBusy";
    case RecorderBackendErrorKind::PermissionDenied: return "PermissionDenied";
    case RecorderBackendErrorKind::UnsupportedFormat: return "UnsupportedFormat";
    case RecorderBackendErrorKind::StreamInvalidated: return "StreamInvalidated";
    case RecorderBackendErrorKind::DeviceChanged: return "DeviceChanged";
    case RecorderBackendErrorKind::Xrun: return "Xrun";
    case RecorderBackendErrorKind::RealtimeDenied: return "RealtimeDenied";
    case RecorderBackendErrorKind::Other: return "Other";
  }
  return "Other";
}

RecorderBackendErrorKind backend_kind_of_host_kind(std::uint8_t host_kind) {
  using K = RecorderBackendErrorKind;
  // Indexed by the host's kinds: DeviceBusy, DeviceChanged, DeviceNotAvailable,
  // HostUnavailable, InvalidInput, PermissionDenied, RealtimeDenied, ResourceExhausted,
  // StreamInvalidated, UnsupportedConfig, UnsupportedOperation, Xrun.
  constexpr std::array<K, 12> kByHostKind{
      K::DeviceBusy,
      K::DeviceChanged,
      K::DeviceUnavailable,
      K::Other,
      K::Other,
      K::PermissionDenied,
      K::RealtimeDenied,
      K::Other,
      K::StreamInvalidated,
      K::UnsupportedFormat,
      K::Other,
      K::Xrun,
  };
  // Host kinds 12 and 13 have no row and take the same fallback as unknown numbers.
  return host_kind < kByHostKind.size() ? kByHostKind[host_kind] : K::Other;
}

std::string debug_string(const RecorderBackendError& error) {
  return noru::format::debug_text(error);
}

std::optional<std::int32_t> os_error_code(std::string_view text) {
  constexpr std::string_view kOpen = "(os error ";
  const std::size_t at = text.rfind(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  if (text.empty() || text.back() != ')') return std::nullopt;
  const std::size_t begin = at + kOpen.size();
  // The last character is ")" and kOpen contains none, so begin is at most size - 1 and the length
  // cannot wrap; "(os error )" gives an empty number.
  std::string_view number = text.substr(begin, text.size() - 1 - begin);
  // One optional sign, then digits only (from_chars alone would take no "+").
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (!negative) return std::nullopt;  // zero and plain Win32 error numbers are no codes
  // Parse with the sign so that the lowest value, -2147483648, is in range.
  const std::string signed_digits = std::string("-").append(number);
  number = signed_digits;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number below the 32-bit range, such as -2147483649, fails here.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (value >= 0) return std::nullopt;  // "-0"
  return value;
}

RecorderBackendError classify(RecorderBackendErrorKind kind, std::string text) {
  // Read before the text is edited, since the cut below can remove the suffix that holds the code.
  const std::optional<std::int32_t> code = os_error_code(text);
  // PermissionDenied on entry is final, though the hint step still runs. Otherwise the first match
  // wins: denied phrases and missing-device phrases override any kind, while the two endpoint
  // codes change only Other.
  if (kind != RecorderBackendErrorKind::PermissionDenied) {
    const std::string lower = ascii_lower(text);
    bool denied = false;
    for (std::string_view phrase : kAccessDeniedPhrases) denied = denied || contains(lower, phrase);
    if (denied) {
      kind = RecorderBackendErrorKind::PermissionDenied;
    } else if (contains(lower, "no input device found") ||
               (contains(lower, "failed to fetch preferred config") &&
                contains(lower, "coreaudio"))) {
      kind = RecorderBackendErrorKind::DeviceUnavailable;
    } else if (kind == RecorderBackendErrorKind::Other && code &&
               (static_cast<std::uint32_t>(*code) == kErrorNotFound ||
                static_cast<std::uint32_t>(*code) == kServiceNotRunning)) {
      kind = RecorderBackendErrorKind::StreamInvalidated;
    }
  }
  if (const KnownCode* known = known_code(code)) {
    const std::string hint =
        fmt::format("{} ({}, 0x{:08X})", known->description, known->name, known->code);
    const std::size_t os_error = text.find("OS Error ");
    if (os_error != std::string::npos && contains(text, "FormatMessageW()")) {
      // Drops the placeholder for a missing system text and everything after it, including the
      // "(os error N)" suffix; the hint repeats the code in hex.
      text.resize(os_error);
      text += hint;
    } else {
      text += ": ";
      text += hint;
    }
  }
  return RecorderBackendError{std::move(text), kind};
}

}  // namespace zalto::recorder
