/*
 * Holds the wording of the recorder's errors and assembles it into the display form. One table row
 * per kind supplies the name, the stand-alone sentence and the words that follow a device; texts
 * picks the row, and the three lookups each return one column. to_string chooses between the two
 * wordings, then appends the elapsed time and the detail when present. The views returned point at
 * string literals, so they stay valid for the whole run.
 */
#include "zalto_recorder/recorder_error.h"

#include <array>

#include <fmt/format.h>

#include "core/format/debug.h"
#include "core/format/format.h"
#include "fields.h"

namespace zalto::recorder {
namespace {

struct KindTexts {
  std::string_view name;
  std::string_view alone;
  std::string_view after_device;  // empty: never prefixed
};

// Indexed by the enum's numeric value, so the rows must stay in enumerator order. A row too few
// would still compile, leaving the last kind with empty texts.
constexpr std::array<KindTexts, 17> kKinds{{
    {"DeviceUnavailable", "no input device is available", "is not available"},
    {"DeviceBusy", "the input device is in use by another application",
     "is in use by another application"},
    {"PermissionDenied", "microphone access was denied", "access was denied"},
    {"UnsupportedFormat", "the requested format is not supported",
     "cannot deliver the requested format"},
    {"InvalidChannel", "the requested channel does not exist", "has no such channel"},
    {"OpenTimedOut", "the input device did not finish opening in time",
     "did not finish opening in time"},
    {"NoAudio", "the input device never delivered audio", "never delivered audio"},
    {"DeviceLost", "the input device disconnected", "disconnected"},
    {"StreamInvalidated", "the input stream was invalidated", "stream was invalidated"},
    {"Stalled", "the input device stopped delivering audio", "stopped delivering audio"},
    {"SinkStalled", "the sink stopped returning", ""},
    {"Backend", "the audio backend reported an error", "reported an error"},
    {"Processing", "audio processing failed (a bug in zalto-recorder)", ""},
    {"AlreadyRecording", "a recording is already active", ""},
    {"NotRecording", "there is no recording to stop", ""},
    {"StopFromSink", "stop cannot be called from inside the sink", ""},
    {"CloseTimedOut", "the input device did not finish closing in time",
     "did not finish closing in time"},
}};

const KindTexts& texts(RecorderErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A byte from outside the list reads as a back-end error rather than out of bounds.
  return index < kKinds.size() ? kKinds[index]
                               : kKinds[static_cast<std::size_t>(RecorderErrorKind::Backend)];
}

}  // namespace

std::string_view kind_name(RecorderErrorKind kind) { return texts(kind).name; }

std::string_view kind_text(RecorderErrorKind kind) { return texts(kind).alone; }

std::optional<std::string_view> kind_text_after_device(RecorderErrorKind kind) {
  const std::string_view after = texts(kind).after_device;
  if (after.empty()) return std::nullopt;
  return after;
}

std::string to_string(const RecorderError& error) {
  std::string out;
  const std::optional<std::string_view> after = kind_text_after_device(error.kind);
  // The prefix needs both a device and words to follow it: SinkStalled with a device still reads
  // "the sink stopped returning".
  if (error.device && after) {
    out = fmt::format("{} ({}) {}", error.device->name, error.device->backend, *after);
  } else {
    out = std::string(kind_text(error.kind));
  }
  if (error.elapsed) {
    // 3,140,000,000 ns becomes 3.14 and prints as 3.1; a zero time is still printed, as 0.0.
    const double seconds = std::chrono::duration<double>(*error.elapsed).count();
    out += fmt::format(" {} s into the stream", noru::format::fixed(seconds, 1));
  }
  // Tests presence, not content: an empty detail still leaves the text ending in ": ".
  if (error.detail) {
    out += ": ";
    out += *error.detail;
  }
  return out;
}

std::string debug_string(const RecorderError& error) { return noru::format::debug_text(error); }

}  // namespace zalto::recorder
