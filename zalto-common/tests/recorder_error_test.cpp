/*
 * Checks how a RecorderError prints in its display and debug forms, that the lookups return the
 * expected words, and that copies are independent. usb_mic supplies the one device the tests
 * share: the display rows expect its name and backend, and the debug test expects its full
 * contents, so a changed field there needs changed texts here.
 */
#include "zalto_recorder/recorder_error.h"

#include <gtest/gtest.h>

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;

// Designated initializers must follow the declaration order of InputDevice. The device is returned
// by value, so a test can alter its own without touching another's.
InputDevice usb_mic() {
  return InputDevice{.id = "wasapi:{0.0.1.00000000}.{42}",
                     .name = "USB Mic",
                     .occurrence = 0,
                     .backend = "WASAPI",
                     .is_default = true,
                     .id_is_stable = true,
                     .channels = 2,
                     .is_monitor = false};
}

// Empty braces stand for absent options, so the rows differ in which parts exist. With everything
// present the order is device, kind text, elapsed, detail: 3,140,000,000 ns prints as 3.1 s, and
// 2,960 ms rounds up to 3.0 s. Zero elapsed and an empty detail count as present, giving "0.0 s
// into the stream" and a trailing ": ".
TEST(RecorderError, DisplayForm) {
  const struct {
    std::string_view name;
    RecorderError error;
    std::string_view text;
  } cases[] = {
      {"busy with a device",
       {RecorderErrorKind::DeviceBusy, usb_mic(), {}, {}},
       "USB Mic (WASAPI) is in use by another application"},
      {"busy without a device",
       {RecorderErrorKind::DeviceBusy, {}, {}, {}},
       "the input device is in use by another application"},
      {"no device",
       {RecorderErrorKind::DeviceUnavailable, {}, {}, {}},
       "no input device is available"},
      {"sink stall never names the device",
       {RecorderErrorKind::SinkStalled, usb_mic(), {}, {}},
       "the sink stopped returning"},
      {"processing never names the device",
       {RecorderErrorKind::Processing, usb_mic(), {}, {}},
       "audio processing failed (a bug in zalto-recorder)"},
      {"stop from the sink",
       {RecorderErrorKind::StopFromSink, usb_mic(), {}, {}},
       "stop cannot be called from inside the sink"},
      {"close timeout names the device",
       {RecorderErrorKind::CloseTimedOut, usb_mic(), {}, {}},
       "USB Mic (WASAPI) did not finish closing in time"},
      {"elapsed then detail",
       {RecorderErrorKind::Stalled, usb_mic(), "no callback for 5.0 s", 3'140'000'000ns},
       "USB Mic (WASAPI) stopped delivering audio 3.1 s into the stream: no callback for 5.0 s"},
      {"elapsed rounds to one decimal",
       {RecorderErrorKind::NoAudio, {}, {}, 2'960ms},
       "the input device never delivered audio 3.0 s into the stream"},
      {"zero elapsed",
       {RecorderErrorKind::DeviceLost, {}, {}, 0ns},
       "the input device disconnected 0.0 s into the stream"},
      {"detail without elapsed",
       {RecorderErrorKind::Backend, {}, "Failed to build input stream", {}},
       "the audio backend reported an error: Failed to build input stream"},
      {"empty detail keeps its colon",
       {RecorderErrorKind::Backend, {}, "", {}},
       "the audio backend reported an error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_string(c.error), c.text);
    // Formatting through fmt must give the same text as the direct call.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(RecorderError, EveryKindHasItsName) {
  EXPECT_EQ(kind_name(RecorderErrorKind::DeviceUnavailable), "DeviceUnavailable");
  // CloseTimedOut is the last table row, so a row dropped before it fails here.
  EXPECT_EQ(kind_name(RecorderErrorKind::CloseTimedOut), "CloseTimedOut");
  EXPECT_EQ(kind_text(RecorderErrorKind::InvalidChannel), "the requested channel does not exist");
  EXPECT_EQ(kind_text_after_device(RecorderErrorKind::StreamInvalidated), "stream was invalidated");
  for (auto kind : {RecorderErrorKind::SinkStalled, RecorderErrorKind::Processing,
                    RecorderErrorKind::AlreadyRecording, RecorderErrorKind::NotRecording,
                    RecorderErrorKind::StopFromSink}) {
    EXPECT_FALSE(kind_text_after_device(kind).has_value()) << kind_name(kind);
  }
}

// The time prints in a unit that suits it, 12,500 us as 12.5ms, where the display form would round
// it to 0.0 s. Quotes inside the detail come out escaped.
TEST(RecorderError, DebugFormListsFieldsInOrder) {
  RecorderError error{RecorderErrorKind::Stalled, usb_mic(), "say \"hi\"", 12'500us};
  EXPECT_EQ(debug_string(error),
            "RecorderError { kind: Stalled, device: Some(InputDevice { id: "
            "\"wasapi:{0.0.1.00000000}.{42}\", name: \"USB Mic\", occurrence: 0, backend: "
            "\"WASAPI\", is_default: true, id_is_stable: true, channels: Some(2), is_monitor: "
            "false }), detail: Some(\"say \\\"hi\\\"\"), elapsed: Some(12.5ms) }");
  // Absent options print as None instead of being left out.
  EXPECT_EQ(debug_string(RecorderError{RecorderErrorKind::NotRecording, {}, {}, {}}),
            "RecorderError { kind: NotRecording, device: None, detail: None, elapsed: None }");
}

TEST(RecorderError, CopiesAreDeep) {
  RecorderError original{RecorderErrorKind::DeviceBusy, usb_mic(), "detail", 1s};
  RecorderError copy = original;
  // Both strings are changed after the copy was made; shared storage would show the change in the
  // copy.
  original.device->name = "changed";
  original.detail->append(" more");
  EXPECT_EQ(copy.device->name, "USB Mic");
  EXPECT_EQ(*copy.detail, "detail");
}

}  // namespace
}  // namespace zalto::recorder
