/*
 * Checks how a failed system call becomes a HostError and how that is shown and passed on to the
 * recorder back end. An HRESULT gives both the kind and a message made of the system's description
 * and the signed code. with_context puts the name of the failed step in front, and
 * to_backend_error then maps the kind and may replace or extend the text. System descriptions come
 * from the simulator, so a test that needs a certain wording sets it first and the reset between
 * tests removes it.
 */
#include "zalto_audiohost/host_error.h"

#include <gtest/gtest.h>

#include "win32/audioclient.h"
#include "win32/testing/core_audio.h"

namespace zalto::audiohost {
namespace {

using recorder::RecorderBackendErrorKind;

class HostErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }
};

TEST_F(HostErrorTest, AFailedCallGivesItsKindAndTheSystemDescription) {
  // This is the code of AUDCLNT_E_DEVICE_INVALIDATED, -2004287484 when signed. The trailing spaces
  // must be trimmed before the code is added.
  win32sim::set_system_message(0x88890004, u"The device is gone.  ");
  // A description that is not valid UTF-16 is not repaired; the message says so in its place.
  win32sim::set_system_message(0x88890026, u"Bad \xDC00 text");
  // Set under the NTSTATUS value. The case 0xD0000022 below is the same status with the bit
  // 0x10000000 that marks an NTSTATUS inside an HRESULT, so the lookup has to remove that bit and
  // ask ntdll.
  win32sim::set_ntdll_message(0xC0000022, u"{Access Denied}");
  // Audio codes without a description fall back to a text naming FormatMessageW's error 317. The
  // last case passes 0: the conversion does not test for success, so even that value yields a
  // BackendError.
  const struct {
    HRESULT hr;
    HostErrorKind kind;
    std::string message;
  } cases[] = {
      {AUDCLNT_E_DEVICE_IN_USE, HostErrorKind::DeviceBusy,
       "OS Error -2004287478 (FormatMessageW() returned error 317) (os error -2004287478)"},
      {AUDCLNT_E_DEVICE_INVALIDATED, HostErrorKind::DeviceNotAvailable,
       "The device is gone. (os error -2004287484)"},
      {AUDCLNT_E_RESOURCES_INVALIDATED, HostErrorKind::StreamInvalidated,
       "OS Error -2004287450 (FormatMessageW() returned invalid UTF-16) (os error -2004287450)"},
      {E_ACCESSDENIED, HostErrorKind::BackendError, "Access is denied. (os error -2147024891)"},
      {AUDCLNT_E_OUT_OF_ORDER, HostErrorKind::BackendError,
       "OS Error -2004287481 (FormatMessageW() returned error 317) (os error -2004287481)"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, HostErrorKind::HostUnavailable,
       "OS Error -2004287472 (FormatMessageW() returned error 317) (os error -2004287472)"},
      {static_cast<HRESULT>(0xD0000022u), HostErrorKind::BackendError,
       "{Access Denied} (os error -805306334)"},
      {0, HostErrorKind::BackendError, "The operation completed successfully. (os error 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const HostError e = host_error_from_hresult(c.hr);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
  }
}

TEST_F(HostErrorTest, ErrorInformationIsReleased) {
  ASSERT_TRUE(RoOriginateErrorW(AUDCLNT_E_DEVICE_INVALIDATED, 0, u"gone"));
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands its reference to the caller. The call below takes that reference over and
  // releases it, so the test must not release it as well.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  (void)host_error_from_hresult(AUDCLNT_E_DEVICE_INVALIDATED, info);
  EXPECT_EQ(win32sim::live_references("IErrorInfo"), 0);
}

TEST_F(HostErrorTest, DisplaysItsMessageOrItsKindsSentence) {
  // Without a message the kind's own sentence is shown; with one, as in the next check, the
  // message replaces that sentence entirely.
  EXPECT_EQ(to_string(HostError{std::nullopt, HostErrorKind::StreamInvalidated}),
            "The stream configuration is no longer valid and must be rebuilt.");
  EXPECT_EQ(fmt::format("{}", HostError{"Stream lock poisoned", HostErrorKind::StreamInvalidated}),
            "Stream lock poisoned");
  // The debug form keeps both parts visible and marks a missing message as None instead of filling
  // in a sentence.
  EXPECT_EQ(debug_string(HostError{"x", HostErrorKind::DeviceBusy}),
            "Error { kind: DeviceBusy, message: Some(\"x\") }");
  EXPECT_EQ(debug_string(HostError{std::nullopt, HostErrorKind::Xrun}),
            "Error { kind: Xrun, message: None }");
}

TEST_F(HostErrorTest, ContextNamesTheStepAndKeepsTheKind) {
  // Success gives no error, so a caller can pass any result through and test what comes back.
  EXPECT_FALSE(with_context("Failed to get device count", S_OK).has_value());
  const auto e = with_context("Failed to get device count", AUDCLNT_E_DEVICE_INVALIDATED);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, HostErrorKind::DeviceNotAvailable);
  // The description set for this code in an earlier test is gone after the reset, so the fallback
  // text is expected here.
  EXPECT_EQ(e->message,
            "Failed to get device count: OS Error -2004287484 (FormatMessageW() returned error "
            "317) (os error -2004287484)");
}

TEST_F(HostErrorTest, HandsOverToTheBackEndThroughItsClassification) {
  // Some kinds replace the message with a fixed sentence, as "lost" shows for Xrun. A BackendError
  // whose text is the system's access-denied message becomes PermissionDenied; its kind alone
  // could not tell that. Where there is no message, the kind's sentence or the back end's own is
  // used.
  const struct {
    const char* message;  // nullptr: none
    HostErrorKind host_kind;
    RecorderBackendErrorKind kind;
    std::string handed_over;
  } cases[] = {
      {"lost", HostErrorKind::Xrun, RecorderBackendErrorKind::Xrun,
       "A buffer overrun or underrun occurred"},
      {nullptr, HostErrorKind::RealtimeDenied, RecorderBackendErrorKind::RealtimeDenied,
       "Real-time scheduling was refused for the audio thread"},
      {"Access is denied. (os error -2147024891)", HostErrorKind::BackendError,
       RecorderBackendErrorKind::PermissionDenied, "Access is denied. (os error -2147024891)"},
      {nullptr, HostErrorKind::UnsupportedConfig, RecorderBackendErrorKind::UnsupportedFormat,
       "The requested stream configuration is not supported by the device."},
      {nullptr, HostErrorKind::InvalidInput, RecorderBackendErrorKind::Other,
       "Invalid input or argument."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handed_over);
    HostError error{std::nullopt, c.host_kind};
    // Assigned only when present, because a string must not be built from a null pointer.
    if (c.message != nullptr) error.message = c.message;
    const auto got = to_backend_error(std::move(error));
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.message, c.handed_over);
  }
  const auto busy = to_backend_error(host_error_from_hresult(AUDCLNT_E_DEVICE_IN_USE));
  EXPECT_EQ(busy.kind, RecorderBackendErrorKind::DeviceBusy);
  // For a busy device the message also carries the symbolic name and the hexadecimal code.
  // 0x8889000A is the same value as -2004287478. Only this part is searched for, so the rest of
  // the wording may change.
  EXPECT_NE(busy.message.find("AUDCLNT_E_DEVICE_IN_USE, 0x8889000A"), std::string::npos);
}

}  // namespace
}  // namespace zalto::audiohost
