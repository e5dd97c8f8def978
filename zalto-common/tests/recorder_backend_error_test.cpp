/*
 * Pins down the back-end error rules: how a code is read from a text, how classify changes kind
 * and text, how host numbers map, and how the value prints. The two larger tests run tables of
 * inputs and expected results, with a trace that identifies the failing row. The classify rows
 * compare whole messages, so a change to the wording of a hint shows up here.
 */
#include "zalto_recorder/recorder_backend_error.h"

#include <gtest/gtest.h>

namespace zalto::recorder {
namespace {

using Kind = RecorderBackendErrorKind;

// The rows probe the parser step by step. With two suffixes the last decides, so "(os error -1)
// then (os error 5)" gives nothing rather than -1. "+-5" loses one sign and then fails on the
// second; "- 5" and "-5 " fail on the space, "-0x5" on the x. -2147483648 is the lowest value that
// fits, and one below it is rejected as out of range.
TEST(OsErrorCode, ReadsOnlyANegativeCodeAtTheVeryEnd) {
  const struct {
    std::string_view text;
    std::optional<std::int32_t> code;
  } cases[] = {
      {"Device in use (os error -2004287478)", -2004287478},
      {"(os error -1)", -1},
      {"lowest (os error -2147483648)", INT32_MIN},
      {"first (os error -1) then (os error -2)", -2},
      {"first (os error -1) then (os error 5)", std::nullopt},
      {"Access is denied. (os error 5)", std::nullopt},
      {"(os error 0)", std::nullopt},
      {"(os error +5)", std::nullopt},
      {"(os error -2004287478).", std::nullopt},
      {"(os error -2147483649)", std::nullopt},
      {"(os error -99999999999999999999)", std::nullopt},
      {"(os error +-5)", std::nullopt},
      {"(os error - 5)", std::nullopt},
      {"(os error -5 )", std::nullopt},
      {"(os error -0x5)", std::nullopt},
      {"(os error -)", std::nullopt},
      {"(os error )", std::nullopt},
      {"(os error -5", std::nullopt},
      {"no code here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os_error_code(c.text), c.code);
  }
}

// The rows fix the precedence of the rules. Access-denied wording overrides even DeviceBusy and
// StreamInvalidated; a missing device beats the not-found code; that code changes Other but leaves
// DeviceBusy as it was. Kind and hint are separate: "No input device found (os error -2147023728)"
// becomes DeviceUnavailable and still gets the ERROR_NOT_FOUND hint. The text cut removes
// everything from the first "OS Error " on, so "a: OS Error 1 OS Error 2 ..." keeps just "a: "
// before the hint.
TEST(Classify, RefinesTheKindAndAddsHints) {
  const struct {
    std::string_view name;
    Kind kind;
    std::string text;
    Kind want_kind;
    std::string want_text;
  } cases[] = {
      {"access denied in any case", Kind::Other,
       "Failed to build input stream: ACCESS is Denied. (os error -2147024891)",
       Kind::PermissionDenied,
       "Failed to build input stream: ACCESS is Denied. (os error -2147024891)"},
      {"the access-denied code as hex", Kind::DeviceBusy, "HRESULT 0x80070005",
       Kind::PermissionDenied, "HRESULT 0x80070005"},
      {"permission denied phrase", Kind::StreamInvalidated, "Permission denied",
       Kind::PermissionDenied, "Permission denied"},
      {"service not running, no system text", Kind::Other,
       "Failed to start microphone stream: OS Error -2004287472 (FormatMessageW() returned "
       "error 317) (os error -2004287472)",
       Kind::StreamInvalidated,
       "Failed to start microphone stream: the Windows Audio service is not running "
       "(AUDCLNT_E_SERVICE_NOT_RUNNING, 0x88890010)"},
      {"endpoint gone", Kind::Other, "Element not found. (os error -2147023728)",
       Kind::StreamInvalidated,
       "Element not found. (os error -2147023728): the audio endpoint is gone (the Windows "
       "Audio service restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      {"device in use keeps its kind", Kind::DeviceBusy,
       "Failed to build input stream: in use (os error -2004287478)", Kind::DeviceBusy,
       "Failed to build input stream: in use (os error -2004287478): another application has "
       "exclusive use of the device (AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)"},
      {"only Other becomes StreamInvalidated", Kind::DeviceUnavailable,
       "gone (os error -2004287484)", Kind::DeviceUnavailable,
       "gone (os error -2004287484): the device was removed or disabled "
       "(AUDCLNT_E_DEVICE_INVALIDATED, 0x88890004)"},
      {"a not-found code on another kind", Kind::DeviceBusy, "x (os error -2147023728)",
       Kind::DeviceBusy,
       "x (os error -2147023728): the audio endpoint is gone (the Windows Audio service "
       "restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      {"permission on entry skips the text rules", Kind::PermissionDenied,
       "No input device found (os error -2004287450)", Kind::PermissionDenied,
       "No input device found (os error -2004287450): the stream's resources were invalidated "
       "(AUDCLNT_E_RESOURCES_INVALIDATED, 0x88890026)"},
      {"no input device found", Kind::Other, "No input device found", Kind::DeviceUnavailable,
       "No input device found"},
      {"a missing device wins over the not-found code", Kind::Other,
       "No input device found (os error -2147023728)", Kind::DeviceUnavailable,
       "No input device found (os error -2147023728): the audio endpoint is gone (the Windows "
       "Audio service restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      {"preferred config from the other host", Kind::Other,
       "Failed to fetch preferred config: CoreAudio said no", Kind::DeviceUnavailable,
       "Failed to fetch preferred config: CoreAudio said no"},
      {"preferred config alone is not enough", Kind::Other,
       "Failed to fetch preferred config: said no", Kind::Other,
       "Failed to fetch preferred config: said no"},
      {"OS Error without FormatMessageW is not cut", Kind::Other,
       "OS Error here (os error -2004287478)", Kind::Other,
       "OS Error here (os error -2004287478): another application has exclusive use of the "
       "device (AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)"},
      {"the cut starts at the first OS Error", Kind::DeviceBusy,
       "a: OS Error 1 OS Error 2 FormatMessageW() (os error -2004287478)", Kind::DeviceBusy,
       "a: another application has exclusive use of the device (AUDCLNT_E_DEVICE_IN_USE, "
       "0x8889000A)"},
      {"an unknown code changes nothing", Kind::Other, "Unspecified error (os error -2147467259)",
       Kind::Other, "Unspecified error (os error -2147467259)"},
      {"a suffix with a full stop is no code", Kind::Other, "gone (os error -2147023728).",
       Kind::Other, "gone (os error -2147023728)."},
      {"an empty text", Kind::Xrun, "", Kind::Xrun, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // classify takes its text by value, so the const row is copied and c.text stays unchanged.
    const RecorderBackendError got = classify(c.kind, c.text);
    // Comparing names makes a mismatch print words instead of enum values.
    EXPECT_EQ(kind_name(got.kind), kind_name(c.want_kind));
    EXPECT_EQ(got.message, c.want_text);
  }
}

// The array is indexed by the host's number: 0 to 11 have rows in the mapping table, while 12 to
// 14 run past it and must fall back to Other. Swapping two mapping rows of different kinds fails
// here.
TEST(BackendKindOfHostKind, FollowsTheHostNumbering) {
  const Kind want[] = {Kind::DeviceBusy,
                       Kind::DeviceChanged,
                       Kind::DeviceUnavailable,
                       Kind::Other,
                       Kind::Other,
                       Kind::PermissionDenied,
                       Kind::RealtimeDenied,
                       Kind::Other,
                       Kind::StreamInvalidated,
                       Kind::UnsupportedFormat,
                       Kind::Other,
                       Kind::Xrun,
                       Kind::Other,
                       Kind::Other,
                       Kind::Other};
  for (std::uint8_t host = 0; host < std::size(want); ++host) {
    // The cast makes the trace show a number; a std::uint8_t would print as a character.
    SCOPED_TRACE(int(host));
    EXPECT_EQ(kind_name(backend_kind_of_host_kind(host)), kind_name(want[host]));
  }
  // The largest byte, far past the table, checks the upper end of the range.
  EXPECT_EQ(backend_kind_of_host_kind(255), Kind::Other);
}

// The debug form quotes the message and names the kind, with the message first as in the struct;
// the display form is the message alone, so the kind does not show there.
TEST(RecorderBackendError, DebugAndDisplayForms) {
  const RecorderBackendError error{"No input device with ID x", Kind::DeviceUnavailable};
  EXPECT_EQ(debug_string(error),
            "RecorderBackendError { message: \"No input device with ID x\", kind: "
            "DeviceUnavailable }");
  EXPECT_EQ(fmt::format("{}", error), "No input device with ID x");
}

}  // namespace
}  // namespace zalto::recorder
