#pragma once
// The capture library's one error value for the application: a kind from a closed list,
// optionally the device it concerns, a detail text and the time into the stream. Its display
// form is a sentence for people that names the device when it is known. A plain value with
// deep copies, safe to hand between threads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zalto_recorder/input_device.h"

namespace zalto::recorder {

enum class RecorderErrorKind : std::uint8_t {
  DeviceUnavailable = 0,
  DeviceBusy = 1,
  PermissionDenied = 2,
  UnsupportedFormat = 3,
  InvalidChannel = 4,
  OpenTimedOut = 5,
  NoAudio = 6,
  DeviceLost = 7,
  StreamInvalidated = 8,
  Stalled = 9,
  SinkStalled = 10,
  Backend = 11,
  Processing = 12,
  AlreadyRecording = 13,
  NotRecording = 14,
  StopFromSink = 15,
  CloseTimedOut = 16,
};

// The enumerator's name ("DeviceBusy").
std::string_view kind_name(RecorderErrorKind kind);
// The kind's sentence when no device is known ("the input device is in use by another
// application").
std::string_view kind_text(RecorderErrorKind kind);
// The kind's words after a device prefix ("is in use by another application"); none for the
// kinds that never name the device (SinkStalled, Processing, AlreadyRecording, NotRecording,
// StopFromSink).
std::optional<std::string_view> kind_text_after_device(RecorderErrorKind kind);

struct RecorderError {
  RecorderErrorKind kind = RecorderErrorKind::Backend;
  std::optional<InputDevice> device;  // of it the text uses `name` and `backend`
  std::optional<std::string> detail;  // values, bounds, a platform message
  // From the start of the platform stream to the moment the failure was built.
  std::optional<std::chrono::nanoseconds> elapsed;

  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

// The display form: "USB Mic (WASAPI) stopped delivering audio 3.2 s into the stream: ..."
// (device prefix and kind text, then the elapsed part, then ": " and the detail).
std::string to_string(const RecorderError& error);

// The debug form, fields in order: RecorderError { kind: Stalled, device: Some(InputDevice
// { ... }), detail: Some("..."), elapsed: Some(3.2s) }.
std::string debug_string(const RecorderError& error);

}  // namespace zalto::recorder

// `{}` writes the display form.
template <>
struct fmt::formatter<zalto::recorder::RecorderError> : fmt::formatter<std::string_view> {
  auto format(const zalto::recorder::RecorderError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zalto::recorder::to_string(error), ctx);
  }
};
