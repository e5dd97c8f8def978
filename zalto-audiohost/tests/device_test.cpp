/*
 * Checks how capture endpoints are turned into input device records and handles, using endpoints
 * set up in the simulated Core Audio. A test adds endpoints, may plan a fault for one system call,
 * then lists the devices or queries a handle and compares the result. Two ways of failing are kept
 * apart: listing calls that can fail in ordinary use give an error value, while endpoint queries
 * that are expected to work throw HostFault. Several tests end by checking that no COM reference
 * or task memory is left, so entries must be dropped before those counts are read.
 */
#include "zalto_audiohost/device.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/testing/core_audio.h"

namespace zalto::audiohost {
namespace {

using recorder::InputDevice;
using recorder::RecorderBackendErrorKind;
using win32sim::CoreAudioCall;

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }

  // Sets only the identifier and the name. The tests rely on the other defaults describing an
  // active capture endpoint with a two-channel mix format.
  static win32sim::EndpointConfig mic(std::u16string id, win32sim::PropertyValue name) {
    win32sim::EndpointConfig config;
    config.id = std::move(id);
    config.friendly_name = std::move(name);
    return config;
  }
};

// Fills in the fields that are the same for the expected records here. `stable` is false when the
// identifier had to be made up from the name.
InputDevice record(std::string id, std::string name, std::uint32_t occurrence, bool is_default,
                   bool stable, std::optional<std::uint16_t> channels) {
  return InputDevice{std::move(id), std::move(name), occurrence, "WASAPI",
                     is_default,    stable,          channels,   false};
}

TEST_F(DeviceTest, ListsActiveCaptureEndpointsWithNamesIdsAndOccurrences) {
  win32sim::add_endpoint(mic(u"{desk-1}", u"Desk Mic"));
  auto second = mic(u"{desk-2}", u"Desk Mic");
  // A one-channel format, unlike the default, shows that the channel count is read from each
  // endpoint's own mix format.
  second.mix_format = win32sim::plain_format(WAVE_FORMAT_PCM, 44100, 1, 16);
  win32sim::add_endpoint(second);
  auto unreadable = mic(u"{desk-3}", u"Desk Mic");
  // With no readable identifier the record falls back to name and occurrence. This is the third
  // "Desk Mic", counted from 0, so its id becomes "Desk Mic#2" and is marked as not stable.
  unreadable.get_id_error = E_OUTOFMEMORY;
  win32sim::add_endpoint(unreadable);
  auto speakers = mic(u"{speakers}", u"Speakers");
  // Render, disabled and unplugged endpoints must be left out; none of the next three appears in
  // the expected list.
  speakers.flow = eRender;
  win32sim::add_endpoint(speakers);
  auto disabled = mic(u"{disabled}", u"Old Mic");
  disabled.state = DEVICE_STATE_DISABLED;
  win32sim::add_endpoint(disabled);
  auto unplugged = mic(u"{unplugged}", u"Headset");
  unplugged.state = DEVICE_STATE_UNPLUGGED;
  win32sim::add_endpoint(unplugged);
  win32sim::add_endpoint(mic(u"{nameless}", {}));
  auto described = mic(u"{described}", std::uint32_t{7});  // not a string: absent
  described.device_description = std::u16string(u"Line In");
  win32sim::add_endpoint(described);
  // A name of 32768 units is not accepted and is listed as "Unknown". The nameless endpoint
  // already took occurrence 0 of that name, so this one gets 1.
  auto huge = mic(u"{huge}", std::u16string(32768, u'x'));
  win32sim::add_endpoint(huge);
  // A lone surrogate in a name is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD, and the rest
  // of the name is kept. Identifiers are treated more strictly, as EndpointIdFailures shows.
  auto lone = mic(u"{lone}", std::u16string(u"Bad \xD800 Mic"));
  win32sim::add_endpoint(lone);
  win32sim::set_default_endpoint(eCapture, u"{desk-2}");

  auto devices = enumerate_input_devices(true);
  ASSERT_TRUE(devices.has_value());
  std::vector<InputDevice> got;
  // Only the plain records are compared; the host handles are checked by kind below.
  for (const auto& e : *devices) got.push_back(e.device);
  const std::vector<InputDevice> want = {
      record("wasapi:{desk-1}", "Desk Mic", 0, false, true, 2),
      record("wasapi:{desk-2}", "Desk Mic", 1, true, true, 1),
      record("Desk Mic#2", "Desk Mic", 2, false, false, 2),
      record("wasapi:{nameless}", "Unknown", 0, false, true, 2),
      record("wasapi:{described}", "Line In", 0, false, true, 2),
      record("wasapi:{huge}", "Unknown", 1, false, true, 2),
      record("wasapi:{lone}", "Bad \xEF\xBF\xBD Mic", 0, false, true, 2),
  };
  EXPECT_EQ(got, want);
  for (const auto& e : *devices) EXPECT_EQ(e.host_device.kind(), HostDeviceKind::Endpoint);

  // Dropping the entries releases the endpoints and the clients the formats needed.
  devices = {};
  EXPECT_EQ(win32sim::live_references(), 0);
  // GetId returns memory that the caller has to free, so a listing that forgot one identifier
  // would show up here.
  EXPECT_EQ(win32sim::outstanding_task_memory(), 0);
}

TEST_F(DeviceTest, ChannelsOnlyWhenAskedAndNoDefaultWithoutOne) {
  win32sim::add_endpoint(mic(u"{a}", u"A"));
  auto devices = enumerate_input_devices(false);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].device.channels, std::nullopt);
  EXPECT_FALSE((*devices)[0].device.is_default);
  // Reading the channel count needs an activated audio client, so a listing without channels must
  // not activate the endpoint.
  EXPECT_EQ(win32sim::endpoint_calls(u"{a}").activations, 0);
  EXPECT_FALSE(default_input_device().has_value());
}

TEST_F(DeviceTest, AnEmptyCollectionIsAnEmptyList) {
  auto devices = enumerate_input_devices(true);
  // Having no devices is a success with no entries, not an error.
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(devices->empty());
}

TEST_F(DeviceTest, EnumerationFailuresAreBackendErrors) {
  win32sim::add_endpoint(mic(u"{a}", u"A"));
  win32sim::fail_once(CoreAudioCall::EnumAudioEndpoints, E_OUTOFMEMORY);
  auto e = enumerate_input_devices(false);
  ASSERT_FALSE(e.has_value());
  // Running out of memory has no kind of its own here and is reported as Other, with the failed
  // step in front of the system's text.
  EXPECT_EQ(e.error().kind, RecorderBackendErrorKind::Other);
  EXPECT_EQ(e.error().message,
            "Failed to enumerate audio endpoints: Not enough memory resources are available to "
            "complete this operation. (os error -2147024882)");

  // Enumeration itself succeeds this time, so a collection already exists when the count fails.
  // The reference check below shows that this error path releases it.
  win32sim::fail_once(CoreAudioCall::GetCount, AUDCLNT_E_DEVICE_INVALIDATED);
  e = enumerate_input_devices(false);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, RecorderBackendErrorKind::DeviceUnavailable);
  EXPECT_EQ(e.error().message.rfind("Failed to get device count: ", 0), 0u);
  EXPECT_EQ(win32sim::live_references(), 0);
}

TEST_F(DeviceTest, EndpointQueriesThatMustWorkAreFaults) {
  win32sim::add_endpoint(mic(u"{a}", u"A"));
  const struct {
    const char* fault;
    win32sim::Fault plan;
  } cases[] = {
      {"could not open property store", {CoreAudioCall::OpenPropertyStore, E_FAIL}},
      {"could not query IMMDevice interface for IMMEndpoint",
       {CoreAudioCall::QueryInterface, E_NOINTERFACE, false, true, {}, {}, IID_IMMEndpoint}},
      {"could not get endpoint data_flow", {CoreAudioCall::GetDataFlow, E_FAIL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    win32sim::plan_fault(c.plan);
    try {
      (void)enumerate_input_devices(false);
      // Without this line a listing that returned normally would pass unnoticed.
      ADD_FAILURE() << "no fault";
    } catch (const HostFault& f) {
      EXPECT_EQ(std::string(f.what()), c.fault);
    }
  }
  win32sim::fail_once(CoreAudioCall::Item, E_FAIL);
  EXPECT_THROW((void)enumerate_input_devices(false), HostFault);
  // The faults leave the listing as exceptions, so the interfaces held at that moment must be
  // released while the stack unwinds.
  EXPECT_EQ(win32sim::live_references(), 0);
}

TEST_F(DeviceTest, DefaultHandlesFollowTheCurrentDefault) {
  win32sim::add_endpoint(mic(u"{a}", u"First"));
  win32sim::add_endpoint(mic(u"{b}", u"Second"));
  win32sim::set_default_endpoint(eCapture, u"{a}");
  auto device = default_input_device();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->kind(), HostDeviceKind::DefaultInput);
  EXPECT_EQ(device_name(*device), "First");
  EXPECT_EQ(endpoint_id(*device), "{a}");
  // The same handle is used again after the default moves. It holds no fixed endpoint but looks up
  // the current default at each query, so its name changes from "First" to "Second".
  win32sim::set_default_endpoint(eCapture, u"{b}");
  EXPECT_EQ(device_name(*device), "Second");
  EXPECT_TRUE(supports_input(*device));
  EXPECT_FALSE(supports_input(HostDevice::default_output()));

  win32sim::set_default_endpoint(eCapture, std::nullopt);
  // With no default left, asking for the name still gives a text and does not fail.
  EXPECT_EQ(device_name(*device), "Unknown");
  EXPECT_FALSE(default_endpoint_remains(eCapture));
}

TEST_F(DeviceTest, EndpointIdFailures) {
  // A low surrogate without its partner makes the identifier invalid UTF-16, though GetId itself
  // succeeds.
  auto bad = mic(u"{bad\xDC00}", u"A");
  win32sim::add_endpoint(bad);
  auto broken = mic(u"{broken}", u"B");
  broken.get_id_error = E_OUTOFMEMORY;
  win32sim::add_endpoint(broken);
  auto devices = enumerate_input_devices(false);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].device.id, "A#0");  // unconvertible identifiers are unreadable too

  // The listing hides why an identifier was unusable; asking the handle directly gives the reason.
  auto e = endpoint_id((*devices)[0].host_device);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, HostErrorKind::BackendError);
  EXPECT_EQ(e.error().message,
            "Failed to convert device ID to string: invalid utf-16: lone surrogate found");
  // Here GetId itself fails, so the message is the system's text alone, without the conversion
  // prefix.
  e = endpoint_id((*devices)[1].host_device);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message,
            "Not enough memory resources are available to complete this "
            "operation. (os error -2147024882)");

  // No default endpoint was set, so the lookup fails before any identifier is read and reports a
  // missing device.
  e = endpoint_id(HostDevice::default_input());
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), (HostError{"Default device not found", HostErrorKind::DeviceNotAvailable}));
  devices = {};
  // The string from GetId must be freed even when its conversion fails, as it did for the first
  // endpoint.
  EXPECT_EQ(win32sim::outstanding_task_memory(), 0);
}

}  // namespace
}  // namespace zalto::audiohost
