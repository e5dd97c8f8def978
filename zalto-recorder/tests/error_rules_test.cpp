/*
 * Checks the two steps that turn a platform error into the one a recorder reports. First
 * wrap_host_error puts a context before the host's text and picks a backend kind; then
 * recorder_error_from_open or recorder_error_from_stream maps that kind to a recorder kind. The
 * open path uses the device it is given and has no elapsed time, while the stream path takes both
 * from the shared capture state and may ask for the microphone permission. The last test answers
 * that question from a simulated registry, which the fixture resets before and after each test.
 */
#include "backend/error_rules.h"

#include <gtest/gtest.h>

#include "backend/permission/permission.h"
#include "core/clock/fake_clock.h"
#include "win32/testing/registry.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using BK = RecorderBackendErrorKind;
using RK = RecorderErrorKind;

InputDevice desk_mic() {
  return InputDevice{.id = "wasapi:{1}",
                     .name = "Desk Mic",
                     .backend = "WASAPI",
                     .is_default = true,
                     .id_is_stable = true,
                     .channels = 1};
}

// Uses the same constant as the tested code, so rewording the hint does not break the expected
// texts.
std::string hinted(std::string_view message) {
  return std::string(kDesktopPrivacyHint) + ": " + std::string(message);
}

// The first row gets an explanation after the host's text: -2004287478 is 0x8889000A read as a
// signed 32-bit number. In the second, -2147024891 is 0x80070005, access denied, which changes the
// kind but adds no text. The last has no system code, so only host kind 9 can point to the format.
TEST(WrapHostError, PutsTheContextFirstThenClassifies) {
  const struct {
    std::string_view name;
    std::uint8_t host_kind;
    std::string_view host_text;
    BK kind;
    std::string_view text;
  } cases[] = {
      {"busy, with the hint", 0, "in use (os error -2004287478)", BK::DeviceBusy,
       "Failed to build input stream: in use (os error -2004287478): another application has "
       "exclusive use of the device (AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)"},
      {"a backend error that is a refusal", 12, "Access is denied. (os error -2147024891)",
       BK::PermissionDenied,
       "Failed to build input stream: Access is denied. (os error -2147024891)"},
      {"unsupported config", 9, "no", BK::UnsupportedFormat, "Failed to build input stream: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecorderBackendError got =
        wrap_host_error("Failed to build input stream", c.host_kind, c.host_text);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.message, c.text);
  }
}

// UnsupportedFormat becomes Backend here even though the recorder has a kind of that name, which
// the engine uses for a configuration it refuses.
TEST(RecorderErrorFromOpen, KeepsThreeKindsAndCallsTheRestBackend) {
  const struct {
    BK from;
    RK to;
  } cases[] = {
      {BK::DeviceUnavailable, RK::DeviceUnavailable},
      {BK::DeviceBusy, RK::DeviceBusy},
      {BK::PermissionDenied, RK::PermissionDenied},
      {BK::UnsupportedFormat, RK::Backend},
      {BK::StreamInvalidated, RK::Backend},
      {BK::DeviceChanged, RK::Backend},
      {BK::Xrun, RK::Backend},
      {BK::RealtimeDenied, RK::Backend},
      {BK::Other, RK::Backend},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kind_name(c.from));
    const RecorderError got =
        recorder_error_from_open({"Failed to build input stream: x", c.from}, std::nullopt);
    EXPECT_EQ(got.kind, c.to);
    // Only a refusal gets the privacy hint in front; for the other kinds the message passes
    // through unchanged.
    EXPECT_EQ(got.detail, c.to == RK::PermissionDenied ? hinted("Failed to build input stream: x")
                                                       : "Failed to build input stream: x");
    EXPECT_FALSE(got.device.has_value());
    EXPECT_FALSE(got.elapsed.has_value());
  }
}

TEST(RecorderErrorFromOpen, NamesTheDeviceItWasGiven) {
  const RecorderError got = recorder_error_from_open(
      {"Failed to start microphone stream: busy", BK::DeviceBusy}, desk_mic());
  EXPECT_EQ(got.device, desk_mic());
  EXPECT_EQ(to_string(got),
            "Desk Mic (WASAPI) is in use by another application: Failed to start microphone "
            "stream: busy");
}

class RecorderErrorFromStreamTest : public ::testing::Test {
 protected:
  RecorderErrorFromStreamTest()
      : shared_(clock_, make_channel<DeviceCommand>().first, clock_.now()) {
    shared_.device_identity.set(desk_mic());
    shared_.stream_start.set(clock_.now());
    // The stream start was set before this step, so each error built from the shared state should
    // report 1.5 s.
    clock_.advance(1500ms);
  }
  void SetUp() override { win32sim::reset_registry(); }
  void TearDown() override { win32sim::reset_registry(); }

  // Members are built in the order they are declared, and shared_ needs the clock and its present
  // time, so the clock comes first.
  noru::FakeClock clock_;
  CaptureShared shared_;
};

// The permission matters only when the device is gone and the back end is not silent: Denied then
// turns a lost device into a refusal, while Undetermined does not. Most other rows also say Denied
// and expect no question, which shows that the answer cannot sway them.
TEST_F(RecorderErrorFromStreamTest, MapsEachKind) {
  using P = MicrophonePermission;
  const struct {
    std::string_view name;
    BK from;
    bool silent;
    P permission;
    RK to;
    bool hint;
    int asks;  // permission queries expected
  } cases[] = {
      {"invalidated", BK::StreamInvalidated, false, P::Denied, RK::StreamInvalidated, false, 0},
      {"device changed", BK::DeviceChanged, false, P::Denied, RK::StreamInvalidated, false, 0},
      {"refused", BK::PermissionDenied, false, P::Allowed, RK::PermissionDenied, true, 0},
      {"gone while denied", BK::DeviceUnavailable, false, P::Denied, RK::PermissionDenied, true, 1},
      {"gone while allowed", BK::DeviceUnavailable, false, P::Allowed, RK::DeviceLost, false, 1},
      {"gone, undetermined", BK::DeviceUnavailable, false, P::Undetermined, RK::DeviceLost, false,
       1},
      {"gone, silent back end", BK::DeviceUnavailable, true, P::Denied, RK::DeviceLost, false, 0},
      {"busy", BK::DeviceBusy, false, P::Denied, RK::Backend, false, 0},
      {"format", BK::UnsupportedFormat, false, P::Denied, RK::Backend, false, 0},
      {"xrun", BK::Xrun, false, P::Denied, RK::Backend, false, 0},
      {"realtime", BK::RealtimeDenied, false, P::Denied, RK::Backend, false, 0},
      {"other", BK::Other, false, P::Denied, RK::Backend, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asks = 0;
    const RecorderError got = recorder_error_from_stream(c.silent,
                                                         [&] {
                                                           // Counting the calls catches a needless permission
                                                           // query, which the resulting error alone would not
                                                           // reveal.
                                                           ++asks;
                                                           return c.permission;
                                                         },
                                                         shared_, {"the message", c.from});
    EXPECT_EQ(got.kind, c.to);
    EXPECT_EQ(got.detail, c.hint ? hinted("the message") : "the message");
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(got.device, desk_mic());
    EXPECT_EQ(got.elapsed, 1500ms);
  }
}

TEST_F(RecorderErrorFromStreamTest, AVanishedDeviceWithDesktopAppsDeniedIsARefusal) {
  win32sim::seed_registry_string(HKEY_LOCAL_MACHINE, kConsentStoreKey, u"Value", u"Allow");
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kConsentStoreKey, u"Value", u"Allow");
  // The machine and the user both allow access, so this one Deny for desktop apps must be enough.
  // The code in the message, -2004287484, is 0x88890004, the audio client's code for an
  // invalidated device.
  win32sim::seed_registry_string(
      HKEY_CURRENT_USER, std::u16string(kConsentStoreKey) + u"\\NonPackaged", u"Value", u"Deny");
  const RecorderError got =
      recorder_error_from_stream(false, microphone_permission, shared_,
                                 {"device gone (os error -2004287484)", BK::DeviceUnavailable});
  EXPECT_EQ(got.kind, RK::PermissionDenied);
  EXPECT_EQ(to_string(got), "Desk Mic (WASAPI) access was denied 1.5 s into the stream: " +
                                hinted("device gone (os error -2004287484)"));
}

}  // namespace
}  // namespace zalto::recorder
