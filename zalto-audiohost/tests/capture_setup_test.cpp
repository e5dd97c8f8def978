/*
 * Checks open_capture, which turns stream parameters and a sample type into an initialised capture
 * client, and default_input_format, which describes a device from its mix format and buffer
 * limits. Both get the client through the device's slot: the format query leaves it there for
 * reuse, while opening a stream takes it out and gives it to the setup. The simulated Core Audio
 * records the arguments it receives, so the tests can compare them with values worked out from
 * frames and rates. Its reference, handle and task-memory counters show that failed paths release
 * what they acquired. Its state is global and is reset around each test, and inside those loops
 * that need a fresh endpoint per row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/testing/core_audio.h"
#include "zalto_audiohost/device.h"

namespace zalto::audiohost {
namespace {

using win32sim::CoreAudioCall;

class CaptureSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }

  // A default capture endpoint with this mix format.
  static HostDevice mic(WAVEFORMATEXTENSIBLE mix) {
    win32sim::EndpointConfig config;
    config.id = u"{mic}";
    config.mix_format = mix;
    win32sim::add_endpoint(config);
    win32sim::set_default_endpoint(eCapture, u"{mic}");
    // Refers to the default input rather than to the endpoint itself, so the client comes through
    // the asynchronous activation.
    return HostDevice::default_input();
  }
  static WAVEFORMATEXTENSIBLE float_mix(DWORD rate = 48000, WORD channels = 2) {
    return win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, rate, channels, 32, 32);
  }
};

TEST_F(CaptureSetupTest, RefusesBadParametersBeforeAnyWork) {
  HostDevice device = mic(float_mix());
  // The rows fix the order of the checks. The first breaks all three rules and must report the
  // channels, the second has valid channels and must report the rate, and the third leaves just
  // the zero buffer size.
  const struct {
    StreamParams params;
    const char* message;
  } cases[] = {
      {{BufferRequest::fixed(0), 0, 0}, "channel count must be at least 1"},
      {{BufferRequest::fixed(0), 0, 2}, "sample rate must be at least 1 Hz"},
      {{BufferRequest::fixed(0), 48000, 2}, "buffer size must be greater than 0"},
  };
  for (const auto& c : cases) {
    auto got = open_capture(device, c.params, SampleType::F32);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (HostError{c.message, HostErrorKind::InvalidInput}));
  }
  // Parameters are checked before the client is fetched, so a bad request costs no activation and
  // leaves the slot as it was.
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").activations, 0);
  // A system-default buffer has no frame count, so the zero-size rule does not apply to it.
  EXPECT_TRUE(open_capture(device, {BufferRequest::system_default(), 48000, 2}, SampleType::F32)
                  .has_value());
}

TEST_F(CaptureSetupTest, InitialisesSharedEventDrivenCaptureInTheTypesFormat) {
  // 8-bit and 16-bit PCM are requested with the plain header and no extra bytes. The other types
  // need the extensible header, whose extra part is 22 bytes. I24 is the row where container and
  // valid bits differ: 24 valid bits in a 32-bit container.
  const struct {
    SampleType type;
    WAVEFORMATEXTENSIBLE mix;
    WORD tag, bits, valid, cb_size;
    GUID subformat;
  } cases[] = {
      {SampleType::I16, win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 16), WAVE_FORMAT_PCM, 16,
       16, 0, KSDATAFORMAT_SUBTYPE_PCM},
      {SampleType::U8, win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 8), WAVE_FORMAT_PCM, 8, 8,
       0, KSDATAFORMAT_SUBTYPE_PCM},
      {SampleType::I24, float_mix(), WAVE_FORMAT_EXTENSIBLE, 32, 24, 22, KSDATAFORMAT_SUBTYPE_PCM},
      {SampleType::I32, float_mix(), WAVE_FORMAT_EXTENSIBLE, 32, 32, 22, KSDATAFORMAT_SUBTYPE_PCM},
      {SampleType::I64, float_mix(), WAVE_FORMAT_EXTENSIBLE, 64, 64, 22, KSDATAFORMAT_SUBTYPE_PCM},
      {SampleType::F32, float_mix(), WAVE_FORMAT_EXTENSIBLE, 32, 32, 22,
       KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
      {SampleType::F64, float_mix(), WAVE_FORMAT_EXTENSIBLE, 64, 64, 22,
       KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sample_type_name(c.type));
    // Recorded calls add up, and the test expects exactly one per row, so the simulator starts
    // afresh each time.
    win32sim::reset_core_audio();
    HostDevice device = mic(c.mix);
    auto setup = open_capture(device, {BufferRequest::fixed(24000), 48000, 2}, c.type);
    ASSERT_TRUE(setup.has_value()) << to_string(setup.error());
    const auto calls = win32sim::initialize_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.share_mode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(call.stream_flags, 0x40000u);
    // Durations are in units of 100 ns: 24000 frames at 48000 Hz are 0.5 s, which is 5,000,000
    // units.
    EXPECT_EQ(call.buffer_duration, 5'000'000);
    // Shared mode requires a periodicity of 0; a device period can be passed in exclusive mode
    // only.
    EXPECT_EQ(call.periodicity, 0);
    EXPECT_FALSE(call.has_session_guid);
    const WAVEFORMATEX& f = call.format.Format;
    EXPECT_EQ(f.wFormatTag, c.tag);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
    // Frame size follows the container bits, not the valid bits. Stereo I24 gives 2 * 32 / 8 = 8
    // bytes per frame and so 384000 bytes per second.
    EXPECT_EQ(f.nBlockAlign, 2 * c.bits / 8);
    EXPECT_EQ(f.nAvgBytesPerSec, 48000u * f.nBlockAlign);
    EXPECT_EQ(f.wBitsPerSample, c.bits);
    EXPECT_EQ(f.cbSize, c.cb_size);
    // Valid bits, channel mask and subformat exist only in the extensible header, so the plain PCM
    // rows skip them.
    if (c.cb_size == 22) {
      EXPECT_EQ(call.format.Samples.wValidBitsPerSample, c.valid);
      EXPECT_EQ(call.format.dwChannelMask, 0u);
      EXPECT_TRUE(IsEqualGUID(call.format.SubFormat, c.subformat));
    }
    EXPECT_EQ(setup->bytes_per_frame, f.nBlockAlign);
    EXPECT_EQ(setup->sample_type, c.type);
  }
}

TEST_F(CaptureSetupTest, RecordsTheBufferPeriodAndLatency) {
  win32sim::EndpointConfig config;
  config.id = u"{mic}";
  config.mix_format = float_mix(44100, 1);
  config.buffer_frames = 1000;
  config.latency = 12345;
  win32sim::add_endpoint(config);
  win32sim::set_default_endpoint(eCapture, u"{mic}");
  HostDevice device = HostDevice::default_input();
  auto setup = open_capture(device, {BufferRequest::fixed(1), 44100, 1}, SampleType::F32);
  ASSERT_TRUE(setup.has_value());
  // One frame at 44100 Hz lasts 226.76 units of 100 ns. The expected 227 shows that the fraction
  // is not cut off, which would ask for slightly less than one frame.
  EXPECT_EQ(win32sim::initialize_calls().at(0).buffer_duration, 227);
  // This is the size the device granted, not the single frame requested. The request itself stays
  // unchanged in params.
  EXPECT_EQ(setup->max_frames_in_buffer, 1000u);
  EXPECT_EQ(setup->period_frames, 441u);  // 10 ms at 44.1 kHz
  // The device reports latency in 100 ns units, so 12345 becomes 1,234,500 ns.
  EXPECT_EQ(setup->latency, std::chrono::nanoseconds(1'234'500));
  EXPECT_EQ(setup->params, (StreamParams{BufferRequest::fixed(1), 44100, 1}));
  EXPECT_FALSE(setup->playing);
  EXPECT_TRUE(win32sim::is_open_handle(setup->audio_event.get()));

  // Without a device period the period is the whole buffer.
  win32sim::fail_once(CoreAudioCall::GetDevicePeriod, E_FAIL);
  // A failed period query does not fail the set-up, unlike the steps listed in
  // AFailedStepReleasesWhatCameBefore.
  auto second = open_capture(device, {BufferRequest::fixed(1), 44100, 1}, SampleType::F32);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->period_frames, 1000u);
  // The first setup owns the client it took from the slot, so opening the same device again
  // activates a separate one and both streams can exist together.
  EXPECT_NE(second->audio_client.get(), setup->audio_client.get());
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").activations, 2);

  // Assigning an error destroys the setup held in the result, which must release its interfaces
  // and close its event. The device is still in scope, so the zero counts also show that its slot
  // holds nothing.
  setup = tl::unexpected(HostError{});
  second = tl::unexpected(HostError{});
  EXPECT_EQ(win32sim::live_references(), 0);
  EXPECT_EQ(win32sim::open_handles(), 0u);
}

TEST_F(CaptureSetupTest, TheDefaultOutputIsCapturedInLoopback) {
  win32sim::EndpointConfig config;
  config.id = u"{speakers}";
  config.flow = eRender;
  win32sim::add_endpoint(config);
  win32sim::set_default_endpoint(eRender, u"{speakers}");
  auto setup = open_capture(HostDevice::default_output(),
                            {BufferRequest::system_default(), 48000, 2}, SampleType::F32);
  ASSERT_TRUE(setup.has_value());
  // Loopback adds the 0x20000 bit to the 0x40000 of an ordinary capture, so the stream remains
  // event-driven.
  EXPECT_EQ(win32sim::initialize_calls().at(0).stream_flags, 0x60000u);
  // A system-default request names no frame count and is passed on as duration 0, leaving the size
  // to the audio engine.
  EXPECT_EQ(win32sim::initialize_calls().at(0).buffer_duration, 0);
}

TEST_F(CaptureSetupTest, RefusedTypesReleaseTheTakenClient) {
  HostDevice device = mic(float_mix());
  // With the seven types accepted in InitialisesSharedEventDrivenCaptureInTheTypesFormat, these
  // eight cover the whole sample type table. A newly supported type has to move from this list to
  // that one.
  for (SampleType type :
       {SampleType::I8, SampleType::U16, SampleType::U24, SampleType::U32, SampleType::U64,
        SampleType::DsdU8, SampleType::DsdU16, SampleType::DsdU32}) {
    SCOPED_TRACE(sample_type_name(type));
    auto got = open_capture(device, {BufferRequest::system_default(), 48000, 2}, type);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              (HostError{"Stream configuration could not be converted to a compatible format",
                         HostErrorKind::UnsupportedConfig}));
    // The device outlives the call, so a count of zero means that the client was released and not
    // put back into the slot.
    EXPECT_EQ(win32sim::live_references("IAudioClient"), 0);
  }
}

TEST_F(CaptureSetupTest, AFailedStepReleasesWhatCameBefore) {
  // The context is the prefix that tells a reader which step failed. GetService is requested
  // twice, for the capture client and for the clock, so those rows need an interface ID to pick
  // the request that fails.
  const struct {
    CoreAudioCall call;
    const char* context;
    std::optional<IID> iid;
  } cases[] = {
      {CoreAudioCall::Initialize, "Failed to initialize audio client", std::nullopt},
      {CoreAudioCall::GetBufferSize, "Failed to get buffer size", std::nullopt},
      {CoreAudioCall::CreateEvent, "Failed to create event", std::nullopt},
      {CoreAudioCall::SetEventHandle, "Failed to set event handle", std::nullopt},
      {CoreAudioCall::GetService, "Failed to get capture client", IID_IAudioCaptureClient},
      {CoreAudioCall::GetService, "Failed to get audio clock", IID_IAudioClock},
      {CoreAudioCall::GetStreamLatency, "Failed to get stream latency", std::nullopt},
      {CoreAudioCall::Activate, "Failed to build audio client", std::nullopt},
  };
  // No default is set here. The device comes from enumeration and is an endpoint device, which is
  // why the last row can fail the direct Activate call.
  win32sim::EndpointConfig config;
  config.id = u"{mic}";
  win32sim::add_endpoint(config);
  ASSERT_EQ(win32sim::live_references(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    {
      // The lambda copies one device out and lets the enumerated list go, so that the list holds
      // no references when they are counted after the block.
      HostDevice device = [&] {
        auto all = enumerate_input_devices(false);
        return all->at(0).host_device;
      }();
      // CreateEvent reports a plain Win32 error code instead of an HRESULT, so its row plants one.
      // The other rows use the device-in-use code, which must map to DeviceBusy.
      win32sim::Fault fault{c.call, c.call == CoreAudioCall::CreateEvent
                                        ? static_cast<HRESULT>(ERROR_NOT_ENOUGH_MEMORY)
                                        : AUDCLNT_E_DEVICE_IN_USE};
      fault.iid = c.iid;
      win32sim::plan_fault(fault);
      auto got = open_capture(device, {BufferRequest::system_default(), 48000, 2}, SampleType::F32);
      ASSERT_FALSE(got.has_value());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What follows the prefix is the platform's own text.
      EXPECT_EQ(got.error().message->rfind(std::string(c.context) + ": ", 0), 0u)
          << *got.error().message;
      if (c.call != CoreAudioCall::CreateEvent) {
        EXPECT_EQ(got.error().kind, HostErrorKind::DeviceBusy);
      }
    }
    // Counted after the block, when the device is gone too, so anything left was leaked by the
    // failed step.
    EXPECT_EQ(win32sim::live_references(), 0);
    EXPECT_EQ(win32sim::open_handles(), 0u);
  }
  // A service handed out as a null pointer counts as a failure too.
  win32sim::succeed_with_null(CoreAudioCall::GetService);
  auto all = enumerate_input_devices(false);
  auto got = open_capture(all->at(0).host_device, {BufferRequest::system_default(), 48000, 2},
                          SampleType::F32);
  ASSERT_FALSE(got.has_value());
  // The capture client is requested before the clock, so the null result hits that step. The call
  // itself succeeded, hence the success text and code 0.
  EXPECT_EQ(got.error().message,
            "Failed to get capture client: The operation completed successfully. (os error 0)");
}

TEST_F(CaptureSetupTest, MapsTheMixFormatToASampleType) {
  const GUID pcm = KSDATAFORMAT_SUBTYPE_PCM;
  const GUID flt = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  // Plain PCM maps at 8 and 16 bits only, while 24 and 32 bits need the extensible header. There
  // the valid bits separate types that share a container: 32/24 is I24 and 32/32 is I32. Float
  // maps at 32 and 64 bits only.
  const struct {
    const char* name;
    WAVEFORMATEXTENSIBLE mix;
    std::optional<SampleType> type;
  } cases[] = {
      {"pcm 8", win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 8), SampleType::U8},
      {"pcm 16", win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 16), SampleType::I16},
      {"pcm 24", win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 24), std::nullopt},
      {"pcm 32", win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 32), std::nullopt},
      {"float 32", win32sim::plain_format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32), SampleType::F32},
      {"float 64", win32sim::plain_format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 64), SampleType::F64},
      {"ext pcm 8", win32sim::extensible_format(pcm, 48000, 2, 8, 8), SampleType::U8},
      {"ext pcm 16", win32sim::extensible_format(pcm, 48000, 2, 16, 16), SampleType::I16},
      {"ext pcm 24", win32sim::extensible_format(pcm, 48000, 2, 24, 24), SampleType::I24},
      {"ext pcm 32/24", win32sim::extensible_format(pcm, 48000, 2, 32, 24), SampleType::I24},
      {"ext pcm 32/32", win32sim::extensible_format(pcm, 48000, 2, 32, 32), SampleType::I32},
      {"ext pcm 64", win32sim::extensible_format(pcm, 48000, 2, 64, 64), SampleType::I64},
      {"ext float 32", win32sim::extensible_format(flt, 44100, 6, 32, 32), SampleType::F32},
      {"ext float 64", win32sim::extensible_format(flt, 48000, 2, 64, 64), SampleType::F64},
      {"ext float 16", win32sim::extensible_format(flt, 48000, 2, 16, 16), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_core_audio();
    HostDevice device = mic(c.mix);
    auto got = default_input_format(device);
    if (c.type) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->sample_type, *c.type);
      // Channels and rate are passed through unchanged, as the row with 6 channels at 44100 Hz
      // shows.
      EXPECT_EQ(got->channels, c.mix.Format.nChannels);
      EXPECT_EQ(got->sample_rate, c.mix.Format.nSamplesPerSec);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(),
                (HostError{"Device audio format could not be mapped to a supported format",
                           HostErrorKind::UnsupportedConfig}));
    }
    // The mix format arrives in task memory that the caller must free, whether or not it maps to a
    // sample type.
    EXPECT_EQ(win32sim::outstanding_task_memory(), 0);
  }
}

TEST_F(CaptureSetupTest, TheBufferRangeFallsBackToTheDevicePeriod) {
  // Times are in 100 ns units and become frames at 48 kHz: limits of 3 ms and 2 s give 144 to
  // 96000 frames, and a 10 ms period gives 480 as both ends. Limits count only if the client
  // offers IAudioClient2. A period of 0 yields an unspecified range, not one of zero frames.
  const struct {
    const char* name;
    std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> limits;
    bool has_client2;
    REFERENCE_TIME period;
    BufferRange range;
  } cases[] = {
      {"limits", std::pair<REFERENCE_TIME, REFERENCE_TIME>{30000, 20000000}, true, 100000,
       BufferRange::range(144, 96000)},
      {"no limits", std::nullopt, true, 100000, BufferRange::range(480, 480)},
      {"no IAudioClient2", std::pair<REFERENCE_TIME, REFERENCE_TIME>{30000, 20000000}, false,
       100000, BufferRange::range(480, 480)},
      {"no limits, no period", std::nullopt, true, 0, BufferRange::unspecified()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_core_audio();
    win32sim::EndpointConfig config;
    config.id = u"{mic}";
    config.buffer_size_limits = c.limits;
    config.has_audio_client2 = c.has_client2;
    config.default_period = c.period;
    win32sim::add_endpoint(config);
    win32sim::set_default_endpoint(eCapture, u"{mic}");
    auto got = default_input_format(HostDevice::default_input());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->buffer_range, c.range);
  }
}

TEST_F(CaptureSetupTest, FormatQueriesAndTheirFailures) {
  win32sim::EndpointConfig speakers;
  speakers.id = u"{speakers}";
  speakers.flow = eRender;
  win32sim::add_endpoint(speakers);
  win32sim::set_default_endpoint(eRender, u"{speakers}");
  // An output device has no input format to report, although open_capture accepts the same device
  // for loopback.
  auto got = default_input_format(HostDevice::default_output());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            (HostError{"Device does not support input", HostErrorKind::UnsupportedOperation}));

  HostDevice device = mic(float_mix());
  win32sim::fail_once(CoreAudioCall::GetMixFormat, AUDCLNT_E_DEVICE_INVALIDATED);
  got = default_input_format(device);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HostErrorKind::DeviceNotAvailable);
  EXPECT_EQ(got.error().message->rfind("Failed to get mix format: ", 0), 0u);
  // The client stayed in the slot.
  EXPECT_TRUE(default_input_format(device).has_value());
  // The failed query and the one after it shared a single client: an error while reading the
  // format does not empty the slot.
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").activations, 1);

  win32sim::plan_activations(
      {win32sim::ActivationPlan::Completion::Immediately, AUDCLNT_E_DEVICE_IN_USE});
  // A new device is needed here because its slot is empty. The earlier one still holds a client
  // and would not run into the planned activation failure.
  got = default_input_format(HostDevice::default_input());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HostErrorKind::DeviceBusy);
  // The prefix differs from the "Failed to build audio client" that open_capture gives when it
  // cannot get a client.
  EXPECT_EQ(got.error().message->rfind("Failed to get audio client: ", 0), 0u);
}

}  // namespace
}  // namespace zalto::audiohost
