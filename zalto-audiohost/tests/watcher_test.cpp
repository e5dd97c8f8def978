/*
 * Checks when a watcher for the default device signals its event, and what it releases when it is
 * destroyed or cannot be created. Each test creates a watcher through watch_default_device(),
 * triggers simulated system notifications, and polls the event without waiting, which relies on a
 * notification having been handled by the time the triggering call returns. Handle, registration
 * and enumerator reference counts are global to the simulation, so the fixture resets it and takes
 * a baseline before each test.
 */
#include "zalto_audiohost/watcher.h"

#include <gtest/gtest.h>

#include "win32/testing/core_audio.h"
#include "zalto_audiohost/com.h"

namespace zalto::audiohost {
namespace {

using win32sim::CoreAudioCall;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_core_audio();
    (void)device_enumerator();
    // Taken after device_enumerator() has run, so references that call leaves behind belong to the
    // baseline and a live watcher shows as exactly one more.
    enumerator_refs_ = win32sim::enumerator_references();
  }
  void TearDown() override { win32sim::reset_core_audio(); }

  static void add_mic(std::u16string id) {
    win32sim::EndpointConfig config;
    config.id = std::move(id);
    win32sim::add_endpoint(config);
  }
  // Only for kinds that follow a default. The outer result tells failure from success, and the
  // inner optional is empty when there is nothing to watch, as for Endpoint.
  static DefaultDeviceWatcher watch(HostDeviceKind kind) {
    auto w = watch_default_device(kind);
    EXPECT_TRUE(w.has_value() && w->has_value());
    return std::move(**w);
  }
  // Whether the event was signalled since the last look (auto-reset: looking clears it).
  static bool signalled(const DefaultDeviceWatcher& w) {
    return WaitForSingleObject(w.event(), 0) == WAIT_OBJECT_0;
  }

  long enumerator_refs_ = 0;
};

TEST_F(WatcherTest, OnlyStreamsOnADefaultAreWatched) {
  // A specific endpoint is a success with an empty optional, not an error, and registers nothing.
  auto none = watch_default_device(HostDeviceKind::Endpoint);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);

  DefaultDeviceWatcher output = watch(HostDeviceKind::DefaultOutput);
  DefaultDeviceWatcher input = watch(HostDeviceKind::DefaultInput);
  EXPECT_EQ(output.flow(), eRender);
  EXPECT_EQ(input.flow(), eCapture);
  EXPECT_EQ(win32sim::registered_notification_clients(), 2u);
  EXPECT_FALSE(*input.signal_failed());
}

TEST_F(WatcherTest, UnpluggingAMicThatIsNotTheDefaultSignalsNothing) {
  add_mic(u"{a}");
  add_mic(u"{b}");
  win32sim::set_default_endpoint(eCapture, u"{a}");
  DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
  win32sim::set_endpoint_state(u"{b}", DEVICE_STATE_UNPLUGGED);
  win32sim::remove_endpoint(u"{b}");
  // Neither losing {b} nor its removal counts while {a} is still the default for capture.
  EXPECT_FALSE(signalled(w));
}

TEST_F(WatcherTest, LosingTheLastMicSignalsOneWakeUp) {
  add_mic(u"{a}");
  win32sim::set_default_endpoint(eCapture, u"{a}");
  DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
  // The state change and the default change both signal; one wait sees them.
  win32sim::set_endpoint_state(u"{a}", DEVICE_STATE_UNPLUGGED);
  // The event holds one signal however often it is set, so the first look takes both notifications
  // together and the second finds nothing.
  EXPECT_TRUE(signalled(w));
  EXPECT_FALSE(signalled(w));

  win32sim::notify_device_removed(u"{a}");
  EXPECT_TRUE(signalled(w));
  // A state that is not a loss does not count, even with no default left.
  win32sim::notify_device_state_changed(u"{a}", DEVICE_STATE_ACTIVE);
  EXPECT_FALSE(signalled(w));
  EXPECT_FALSE(*w.signal_failed());
}

TEST_F(WatcherTest, OnlyTheFollowedFlowsConsoleDefaultCounts) {
  DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
  const struct {
    EDataFlow flow;
    ERole role;
    bool signals;
  } cases[] = {
      {eCapture, eCommunications, false},
      {eCapture, eMultimedia, false},
      {eRender, eConsole, false},
      {eCapture, eConsole, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flow << "/" << c.role);
    // No endpoint exists in this test, so the result rests on flow and role alone. Each look
    // clears the event, which keeps one case from showing up in the next.
    win32sim::notify_default_device_changed(c.flow, c.role, u"{x}");
    EXPECT_EQ(signalled(w), c.signals);
  }
  win32sim::notify_device_added(u"{x}");
  EXPECT_FALSE(signalled(w));
}

TEST_F(WatcherTest, AFailedSignalSetsTheFlag) {
  DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
  win32sim::fail_once(CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE);
  win32sim::notify_default_device_changed(eCapture, eConsole, std::nullopt);
  EXPECT_FALSE(signalled(w));
  // exchange reads the flag and clears it in one step, so a report is taken once even if a
  // notification arrives at the same time.
  EXPECT_TRUE(w.signal_failed()->exchange(false));
}

TEST_F(WatcherTest, TeardownUnregistersAndClosesTheEvent) {
  HANDLE event = nullptr;
  {
    DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
    // The handle value is kept to ask the simulation about it after the watcher is gone; it is not
    // used to wait or signal.
    event = w.event();
    // A live watcher holds one enumerator reference of its own.
    EXPECT_EQ(win32sim::enumerator_references(), enumerator_refs_ + 1);
  }
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
  EXPECT_FALSE(win32sim::is_open_handle(event));
  EXPECT_EQ(win32sim::enumerator_references(), enumerator_refs_);

  // After a failed unregistration the system may still signal: the event stays open.
  {
    DefaultDeviceWatcher w = watch(HostDeviceKind::DefaultInput);
    event = w.event();
    win32sim::fail_once(CoreAudioCall::UnregisterEndpointNotificationCallback, E_FAIL);
  }
  EXPECT_TRUE(win32sim::is_open_handle(event));
  // The reference is given back even when unregistration fails; only the event is left open.
  EXPECT_EQ(win32sim::enumerator_references(), enumerator_refs_);
}

TEST_F(WatcherTest, CreationFailuresReleaseWhatWasMade) {
  win32sim::fail_once(CoreAudioCall::CreateEvent, ERROR_NOT_ENOUGH_MEMORY);
  auto got = watch_default_device(HostDeviceKind::DefaultInput);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HostErrorKind::BackendError);
  // The Win32 code 8 is shown as an HRESULT: 0x80070000 + 8 is 0x80070008, which is -2147024888 as
  // a signed 32-bit number.
  EXPECT_EQ(got.error().message->substr(got.error().message->rfind("(os error ")),
            "(os error -2147024888)");

  win32sim::fail_once(CoreAudioCall::RegisterEndpointNotificationCallback, E_OUTOFMEMORY);
  auto refused = watch_default_device(HostDeviceKind::DefaultInput);
  ASSERT_FALSE(refused.has_value());
  // E_OUTOFMEMORY is already an HRESULT, 0x8007000E, and appears as the signed value -2147024882.
  EXPECT_EQ(refused.error().message,
            "Not enough memory resources are available to complete this "
            "operation. (os error -2147024882)");
  EXPECT_EQ(win32sim::open_handles(), 0u);
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
  EXPECT_EQ(win32sim::enumerator_references(), enumerator_refs_);
}

}  // namespace
}  // namespace zalto::audiohost
