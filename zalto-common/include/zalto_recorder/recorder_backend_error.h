#pragma once
// The capture back end's error value: a kind and a text, and the rules that refine the kind
// from the text. The audio host produces these from its own errors; the recorder turns them
// into `RecorderError`s. Pure values and functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zalto::recorder {

enum class RecorderBackendErrorKind : std::uint8_t {
  DeviceUnavailable = 0,  // no capture device, or no device with the asked-for id
  DeviceBusy = 1,
  PermissionDenied = 2,
  UnsupportedFormat = 3,
  StreamInvalidated = 4,
  DeviceChanged = 5,
  Xrun = 6,
  RealtimeDenied = 7,
  Other = 8,
};

// The enumerator's name ("DeviceUnavailable"); "Other" for a value outside 0 to 8.
std::string_view kind_name(RecorderBackendErrorKind kind);

struct RecorderBackendError {
  std::string message;
  RecorderBackendErrorKind kind = RecorderBackendErrorKind::Other;

  friend bool operator==(const RecorderBackendError&, const RecorderBackendError&) = default;
};

// The debug form: RecorderBackendError { message: "...", kind: DeviceBusy }.
std::string debug_string(const RecorderBackendError& error);

// The back-end kind of an audio host error kind, by the host's numbering (DeviceBusy 0 ...
// Other 13); a number outside the host's list gives Other.
RecorderBackendErrorKind backend_kind_of_host_kind(std::uint8_t host_kind);

// Refines `kind` from the text (access-denied phrases, a missing device, two codes that mean
// the endpoint is gone) and, for five well-known Windows audio codes at the end of the text,
// adds a readable hint.
RecorderBackendError classify(RecorderBackendErrorKind kind, std::string text);

// The Windows code of a text that ends in "(os error N)" with a negative signed 32-bit N
// (the last such suffix); none for a positive or malformed number or anything after the ")".
std::optional<std::int32_t> os_error_code(std::string_view text);

}  // namespace zalto::recorder

// `{}` writes the message.
template <>
struct fmt::formatter<zalto::recorder::RecorderBackendError> : fmt::formatter<std::string_view> {
  auto format(const zalto::recorder::RecorderBackendError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
