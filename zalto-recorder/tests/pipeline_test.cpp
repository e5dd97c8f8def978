/*
 * Checks the opening of a capture pipeline against a fake back end: the stream description, the
 * ring and resampler it sets up, and what remains after a refusal. The rig supplies the shared
 * session state and both ends of the device command channel, and no device thread runs, so a test
 * can read the commands itself. The cases follow the order of an open: the device is opened, its
 * format and the requested configuration are checked, then the stream is run. How far an open got
 * shows in whether the identity, the stream start and the error's device are set.
 */
#include "capture/engine/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/permission/permission.h"
#include "core/clock/fake_clock.h"
#include "noru_test/log_capture.h"
#include "support/fake_backend.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeBackendOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds what open_capture_pipeline needs. Members are destroyed in reverse order, so the shared
// state goes before the clock it was built with.
struct PipelineRig {
  explicit PipelineRig(FakeBackendOptions options)
      : backend(std::make_shared<FakeBackend>(std::move(options))) {
    auto [sender, receiver] = make_channel<DeviceCommand>();
    commands = std::move(receiver);
    // Copies the sender first, because the original is moved into the shared state on the next
    // line.
    device_commands = sender;
    shared = std::make_shared<CaptureShared>(clock, std::move(sender), clock.now());
  }
  tl::expected<OpenedPipeline, RecorderError> open(const RecorderConfig& config) {
    // The 2s is the stop drain timeout, which the first test finds again in the opened pipeline.
    return open_capture_pipeline(*backend, config, shared, device_commands, 2s);
  }

  noru::FakeClock clock;
  std::shared_ptr<FakeBackend> backend;
  Receiver<DeviceCommand> commands;
  Sender<DeviceCommand> device_commands;
  std::shared_ptr<CaptureShared> shared;
};

FakeBackendOptions device(std::uint32_t rate, std::uint16_t channels) {
  FakeBackendOptions options;
  options.format = CaptureFormat{rate, channels, SampleEncoding::I16};
  return options;
}

TEST(OpenCapturePipeline, ShapesTheDeliveredAudio) {
  // Without a requested size a chunk is 10 ms at the delivery rate: 480 frames at 48000 Hz, 160 at
  // 16000 Hz. The ring holds two seconds at the device rate, counted in samples after the channels
  // were reduced: 48000 * 2 channels * 2 s = 192000 for stereo, and 96000 for the averaged case
  // although it delivers 16000 Hz. The ten-second chunk of 160000 frames is the largest accepted
  // and is bigger than its ring of 32000.
  const struct {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    RecorderConfig config;
    std::uint32_t delivery_rate;
    std::uint16_t delivered_channels;
    std::size_t frames_per_chunk;
    bool resamples;
    std::size_t ring;
  } cases[] = {
      {"48k stereo as it is", 48000, 2, {}, 48000, 2, 480, false, 192000},
      {"averaged to 16k",
       48000,
       2,
       {.sample_rate = 16000, .channel = {1, 0}},
       16000,
       1,
       160,
       true,
       96000},
      {"channel 1 of two", 48000, 2, {.channel = {2, 1}}, 48000, 1, 480, false, 96000},
      {"equal explicit rate", 44100, 1, {.sample_rate = 44100}, 44100, 1, 441, false, 88200},
      {"ten seconds per chunk",
       16000,
       1,
       {.frames_per_chunk = 160000},
       16000,
       1,
       160000,
       false,
       32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig(device(c.rate, c.channels));
    auto opened = rig.open(c.config);
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
    const StreamDescription& d = opened->description;
    EXPECT_EQ(d.device.name, "USB Mic");
    EXPECT_EQ(d.device_rate, c.rate);
    EXPECT_EQ(d.device_channels, c.channels);
    EXPECT_EQ(d.delivery_rate, c.delivery_rate);
    EXPECT_EQ(d.delivered_channels, c.delivered_channels);
    EXPECT_EQ(d.frames_per_chunk, c.frames_per_chunk);
    // A converter is made when the rates differ; asking explicitly for the device's own rate makes
    // none.
    EXPECT_EQ(opened->pipeline.resampler.has_converter(), c.resamples);
    EXPECT_EQ(opened->pipeline.consumer.capacity(), c.ring);
    EXPECT_EQ(opened->pipeline.stop_drain_timeout, 2s);
    EXPECT_EQ(rig.shared->device_identity.get(), rig.backend->list_input_devices()->front());
    // Exact equality works because nothing moves the fake clock during the open.
    EXPECT_EQ(rig.shared->stream_start.get(), rig.clock.now());
  }
}

TEST(OpenCapturePipeline, RefusalsCarryTheDeviceAndStartNoStream) {
  FakeBackendOptions zero_channels = device(48000, 0);
  FakeBackendOptions denied = device(48000, 2);
  denied.permission_denial_is_silent = true;
  denied.permission = MicrophonePermission::Denied;
  // Each row sits just past a limit or has a device that cannot be used. Channels count from 0, so
  // a stereo device has 0 and 1 but not 2. At 16000 Hz ten seconds are 160000 frames, so 160001 is
  // the first size refused. The denied row expects the bare hint, with no further detail after it.
  const struct {
    const char* name;
    FakeBackendOptions options;
    RecorderConfig config;
    RecorderErrorKind kind;
    std::string detail;
  } cases[] = {
      {"no channel 2 on stereo",
       device(48000, 2),
       {.channel = {2, 2}},
       RecorderErrorKind::InvalidChannel,
       "channel 2 requested; the device has 2 (numbered from 0)"},
      {"chunk over ten seconds",
       device(16000, 1),
       {.frames_per_chunk = 160001},
       RecorderErrorKind::UnsupportedFormat,
       "frames_per_chunk 160001 is more than 10 s at 16000 Hz"},
      {"no channels",
       zero_channels,
       {},
       RecorderErrorKind::Backend,
       "the device reports 0 channels at 48000 Hz"},
      {"silently denied",
       denied,
       {},
       RecorderErrorKind::PermissionDenied,
       std::string(kDesktopPrivacyHint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig(c.options);
    auto opened = rig.open(c.config);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(opened.error().detail, c.detail);
    // These refusals come after the device was opened, so the error can name it.
    EXPECT_EQ(opened.error().device->name, "USB Mic");
    EXPECT_FALSE(opened.error().elapsed.has_value());
    // The fake has no stream, so the refusal came before anything was started.
    EXPECT_EQ(rig.backend->stream(), nullptr);
    EXPECT_FALSE(rig.shared->stream_start.is_set());
  }
  PipelineRig rig(zero_channels);
  EXPECT_THAT(to_string(rig.open({}).error()), StartsWith("USB Mic (WASAPI) "));
}

// When the back end cannot open the device, its error kind is kept, but no device is known yet:
// the error names none and the identity stays unset.
TEST(OpenCapturePipeline, ABackEndRefusalFollowsTheOpenRule) {
  FakeBackendOptions busy = device(48000, 2);
  busy.open_error =
      RecorderBackendError{"the device is in use", RecorderBackendErrorKind::DeviceBusy};
  PipelineRig rig(busy);
  auto opened = rig.open({.device_id = "wasapi:{usb}"});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::DeviceBusy);
  EXPECT_FALSE(opened.error().device.has_value());
  // A single entry shows that the requested id was passed on unchanged and that no second attempt
  // followed, for instance with the default device.
  EXPECT_EQ(rig.backend->requested_ids(),
            (std::vector<std::optional<std::string>>{"wasapi:{usb}"}));
  EXPECT_FALSE(rig.shared->device_identity.is_set());
}

TEST(OpenCapturePipeline, AFailedRunReleasesTheCallbacksAndKeepsTheIdentity) {
  FakeBackendOptions options = device(48000, 2);
  // The device opens and running the stream fails, so unlike a refused open this error carries the
  // device.
  options.run_error =
      RecorderBackendError{"Failed to build input stream: nope", RecorderBackendErrorKind::Other};
  PipelineRig rig(options);
  auto opened = rig.open({});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::Backend);
  EXPECT_EQ(opened.error().device->name, "USB Mic");
  EXPECT_EQ(opened.error().detail, "Failed to build input stream: nope");
  // Both callbacks, and with them the producer end and their shares of the session, are gone.
  EXPECT_EQ(rig.shared.use_count(), 1);
  EXPECT_TRUE(rig.shared->device_identity.is_set());
}

TEST(OpenCapturePipeline, TheStreamReportsErrorsToTheDeviceThread) {
  // Has to exist before the open, which writes the line looked for below.
  noru::test_support::LogCapture log;
  PipelineRig rig(device(48000, 2));
  auto opened = rig.open({});
  ASSERT_TRUE(opened.has_value());
  EXPECT_THAT(log.lines(),
              ::testing::Contains(
                  HasSubstr("DEBUG zalto_recorder::capture::engine stream built and started in ")));
  const RecorderBackendError lost{"gone", RecorderBackendErrorKind::StreamInvalidated};
  ASSERT_TRUE(rig.backend->stream()->report(lost));
  // The test stands in for the device thread here. The report has already queued its command, so a
  // receive that does not wait is enough.
  auto got = rig.commands.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Ready);
  auto* error = std::get_if<DeviceCommand::StreamError>(&got.value->command);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error, lost);
}

}  // namespace
}  // namespace zalto::recorder
