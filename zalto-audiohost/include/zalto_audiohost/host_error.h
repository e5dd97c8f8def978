#pragma once
// The audio host's error value and the rule that turns a failed COM call into one; the
// hand-over to the capture back end; and the fault that stops an operation on a condition
// Windows should never produce. Pure values and functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "win32/com.h"
#include "zalto_recorder/recorder_backend_error.h"

namespace zalto::audiohost {

enum class HostErrorKind : std::uint8_t {
  DeviceBusy = 0,
  DeviceChanged = 1,
  DeviceNotAvailable = 2,
  HostUnavailable = 3,
  InvalidInput = 4,
  PermissionDenied = 5,
  RealtimeDenied = 6,
  ResourceExhausted = 7,
  StreamInvalidated = 8,
  UnsupportedConfig = 9,
  UnsupportedOperation = 10,
  Xrun = 11,
  BackendError = 12,
  Other = 13,
};

std::string_view kind_name(HostErrorKind kind);  // "DeviceBusy"
std::string_view kind_text(HostErrorKind kind);  // the kind's fixed sentence

struct HostError {
  std::optional<std::string> message;  // absent when the kind says it all
  HostErrorKind kind = HostErrorKind::Other;

  friend bool operator==(const HostError&, const HostError&) = default;
};

// The message, or the kind's sentence without one.
std::string to_string(const HostError& error);
// Error { kind: DeviceBusy, message: Some("...") }
std::string debug_string(const HostError& error);

// A condition that Windows should never produce: it stops the operation and unwinds the
// calling thread to the top that catches it.
class HostFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kind of an audio client code (0x88890001 to 0x88890026), BackendError for the rest.
HostErrorKind kind_of_hresult(HRESULT hr);

// The error of a failed call: its kind and the system's description "{text} (os error {hr})".
// Releases `error_info` (its description is not used). A call that succeeded without handing
// out its pointer passes 0.
HostError host_error_from_hresult(HRESULT hr, IErrorInfo* error_info = nullptr);

// Nothing for hr 0; else the error with the message "{context}: {description}".
std::optional<HostError> with_context(std::string_view context, HRESULT hr,
                                      IErrorInfo* error_info = nullptr);
// `error` with the message "{context}: {error}", its kind kept.
HostError with_context(std::string_view context, const HostError& error);

// The back end's error: the kind mapped, the text classified (fixed texts for Xrun and
// RealtimeDenied, which skip the classification).
recorder::RecorderBackendError to_backend_error(HostError error);

}  // namespace zalto::audiohost

// `{}` writes the display form.
template <>
struct fmt::formatter<zalto::audiohost::HostError> : fmt::formatter<std::string_view> {
  auto format(const zalto::audiohost::HostError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zalto::audiohost::to_string(error), ctx);
  }
};
