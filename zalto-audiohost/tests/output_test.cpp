/*
 * Checks listing of output devices, playing a sound through a render stream, and reading or
 * setting the default output's mute flag, all against the simulated Core Audio. For playback, a
 * stream is opened on a device and started, the sound is converted to the endpoint's channel count
 * and rate, and the samples are written in its mix format. The tests then read back the bytes the
 * simulated endpoint received. Streams live in inner scopes where the final counts matter, and the
 * fixture expects no COM reference to remain when a test ends.
 */
#include "zalto_audiohost/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "core/thread/thread.h"
#include "win32/testing/core_audio.h"

namespace zalto::audiohost {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using win32sim::CoreAudioCall;

// The flow has to be set for an output. The mix format keeps its default, which the playback tests
// below expect to be stereo float at 48 kHz.
win32sim::EndpointConfig speaker(std::u16string id, win32sim::PropertyValue name) {
  win32sim::EndpointConfig config;
  config.id = std::move(id);
  config.flow = eRender;
  config.friendly_name = std::move(name);
  return config;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override {
    // Checked before the reset, so it sees what the test itself left behind.
    EXPECT_EQ(win32sim::live_references(), 0);
    win32sim::reset_core_audio();
  }

  // The floats one render stream of `endpoint` wrote (its mix format is 32-bit float).
  static std::vector<float> rendered_floats(const std::u16string& endpoint, std::size_t stream) {
    const auto streams = win32sim::rendered_streams(endpoint);
    // A stream that was never opened gives an empty result, which then fails the caller's size
    // check instead of reading out of range.
    if (stream >= streams.size()) return {};
    std::vector<float> out(streams[stream].bytes.size() / 4);
    // The bytes are copied into floats because a byte buffer must not simply be read as float
    // objects.
    std::memcpy(out.data(), streams[stream].bytes.data(), out.size() * 4);
    return out;
  }
};

TEST_F(OutputTest, ListsActiveRenderEndpointsInOrderWithTheirNames) {
  win32sim::add_endpoint(speaker(u"{hdmi}", u"Monitor"));
  win32sim::EndpointConfig mic = speaker(u"{mic}", u"Desk Mic");
  mic.flow = eCapture;
  win32sim::add_endpoint(mic);
  win32sim::EndpointConfig described = speaker(u"{line}", {});
  // Used when there is no friendly name, so this endpoint is listed as "Line Out".
  described.device_description = std::u16string(u"Line Out");
  win32sim::add_endpoint(described);
  win32sim::add_endpoint(speaker(u"{locked}", u"Locked"));
  win32sim::add_endpoint(speaker(u"{nameless}", {}));
  win32sim::EndpointConfig off = speaker(u"{off}", u"Old Speakers");
  off.state = DEVICE_STATE_DISABLED;
  win32sim::add_endpoint(off);
  win32sim::add_endpoint(speaker(u"{hdmi-2}", u"Monitor"));
  // The fault stays in force and applies to this endpoint only. An output whose properties cannot
  // be opened is still listed, without a name, whereas the input listing throws in that case.
  win32sim::plan_fault(
      {.call = CoreAudioCall::OpenPropertyStore, .once = false, .endpoint = u"{locked}"});

  auto listed = enumerate_output_devices();
  ASSERT_TRUE(listed.has_value()) << to_string(listed.error());
  std::vector<std::optional<std::string>> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  EXPECT_THAT(names, ElementsAre("Monitor", "Line Out", std::nullopt, std::nullopt, "Monitor"));
  // Two outputs share the name "Monitor", so the last entry is told apart by its identifier.
  EXPECT_EQ(endpoint_id(listed->back().device).value(), "{hdmi-2}");
}

TEST_F(OutputTest, AFailedEnumerationIsAnError) {
  win32sim::add_endpoint(speaker(u"{spk}", u"Speakers"));
  win32sim::fail_once(CoreAudioCall::EnumAudioEndpoints, E_OUTOFMEMORY);
  auto listed = enumerate_output_devices();
  ASSERT_FALSE(listed.has_value());
  EXPECT_THAT(to_string(listed.error()), ::testing::StartsWith("Failed to enumerate audio"));
}

TEST_F(OutputTest, TheDefaultOutputIsTheConsoleDefaultWhenThereIsOne) {
  // The outer result is a success and the inner optional is empty: having no default output is not
  // an error.
  EXPECT_FALSE(default_output_device().value().has_value());
  win32sim::add_endpoint(speaker(u"{a}", u"A"));
  win32sim::add_endpoint(speaker(u"{b}", u"B"));
  // The default is set for the console role only, so the lookup has to ask for that role.
  win32sim::set_default_endpoint(eRender, eConsole, u"{b}");
  auto found = default_output_device().value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(endpoint_id(*found).value(), "{b}");
}

TEST(ConvertSound, MapsChannelsAndRateAndScales) {
  // A Sound here is its channel count, rate and interleaved samples. In the doubling case two
  // frames at 8000 Hz become four at 16000 Hz, read at source positions 0, 0.5, 1 and 1.5. The
  // second is the mean of 0 and 1, and the last lies past the final frame, so it repeats 1.0. One
  // frame going from 48000 to 8000 Hz would be a sixth of a frame, but one is kept so that a short
  // sound does not vanish.
  const struct {
    const char* name;
    Sound sound;
    std::uint16_t channels;
    std::uint32_t rate;
    float gain;
    std::vector<float> expected;
  } cases[] = {
      {"mono to every channel",
       {1, 8000, {0.5f, -0.25f}},
       2,
       8000,
       1.0f,
       {0.5f, 0.5f, -0.25f, -0.25f}},
      {"stereo to mono is the mean",
       {2, 8000, {1.0f, 0.0f, 0.5f, -0.5f}},
       1,
       8000,
       1.0f,
       {0.5f, 0.0f}},
      {"stereo to four channels pads with silence",
       {2, 8000, {0.1f, 0.2f}},
       4,
       8000,
       1.0f,
       {0.1f, 0.2f, 0.0f, 0.0f}},
      {"gain is not clamped", {1, 8000, {0.75f}}, 1, 8000, 2.0f, {1.5f}},
      {"gain zero is silence", {1, 8000, {0.75f, 0.5f}}, 1, 8000, 0.0f, {0.0f, 0.0f}},
      {"doubling the rate interpolates",
       {1, 8000, {0.0f, 1.0f}},
       1,
       16000,
       1.0f,
       {0.0f, 0.5f, 1.0f, 1.0f}},
      {"one frame at a lower rate stays one frame", {1, 48000, {0.25f}}, 1, 8000, 1.0f, {0.25f}},
      {"an empty sound", {1, 8000, {}}, 2, 48000, 1.0f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The floats are compared exactly, without a tolerance, so a change in the order of the
    // arithmetic may show up here.
    EXPECT_THAT(convert_sound(c.sound, c.channels, c.rate, c.gain), ElementsAreArray(c.expected));
  }
  // One second must stay one second: 44100 mono frames become 48000 stereo frames, which is 96000
  // samples.
  Sound second{1, 44100, std::vector<float>(44100, 0.1f)};
  EXPECT_EQ(convert_sound(second, 2, 48000, 1.0f).size(), 2u * 48000);
}

TEST_F(OutputTest, APlayedSoundIsWrittenInTheMixFormatAndTheStreamStopsAfter) {
  win32sim::add_endpoint(speaker(u"{spk}", u"Speakers"));         // 48 kHz stereo float
  const Sound sound{1, 48000, std::vector<float>(12000, 0.25f)};  // longer than one buffer
  {
    auto stream = RenderStream::open(HostDevice::endpoint({}));
    ASSERT_FALSE(stream.has_value());  // no endpoint to open
    EXPECT_EQ(stream.error().kind, HostErrorKind::DeviceNotAvailable);
  }
  win32sim::set_default_endpoint(eRender, u"{spk}");
  {
    auto device = default_output_device().value().value();
    auto stream = RenderStream::open(device);
    ASSERT_TRUE(stream.has_value()) << to_string(stream.error());
    EXPECT_EQ(stream->channels(), 2);
    EXPECT_EQ(stream->sample_rate(), 48000u);
    ASSERT_TRUE(stream->play(sound, 0.5f, noru::system_clock()).has_value());
  }
  // Read after the stream's scope has closed, so that the counts include whatever its destruction
  // does. The failed open above must not have started anything either.
  const auto calls = win32sim::endpoint_calls(u"{spk}");
  EXPECT_EQ(calls.starts, 1);
  EXPECT_EQ(calls.stops, 1);
  const auto written = rendered_floats(u"{spk}", 0);
  // The 12000 mono frames are written to both channels, giving 24000 floats with none lost between
  // buffers.
  ASSERT_EQ(written.size(), 2u * 12000);
  // 0.25 times the gain of 0.5 is 0.125, which a float holds exactly.
  EXPECT_EQ(written.front(), 0.125f);
  EXPECT_EQ(written.back(), 0.125f);
}

TEST_F(OutputTest, IntegerMixFormatsAreWrittenAtFullScaleAndSaturate) {
  win32sim::EndpointConfig config = speaker(u"{pcm}", u"PCM");
  // The endpoint has the same rate and channel count as the sound below, so only the change from
  // float to 16-bit integers is at work.
  config.mix_format = win32sim::plain_format(WAVE_FORMAT_PCM, 8000, 1, 16);
  win32sim::add_endpoint(config);
  win32sim::set_default_endpoint(eRender, u"{pcm}");
  {
    auto stream = RenderStream::open(default_output_device().value().value());
    ASSERT_TRUE(stream.has_value()) << to_string(stream.error());
    // Samples are scaled by 32767 and rounded. 0.5 gives 16383.5 and becomes 16384, -1.0 gives
    // -32767 and not -32768, and 3.0 would give 98301 and is held at 32767.
    const Sound sound{1, 8000, {0.5f, -1.0f, 3.0f}};
    ASSERT_TRUE(stream->play(sound, 1.0f, noru::system_clock()).has_value());
  }
  const auto bytes = win32sim::rendered_streams(u"{pcm}").at(0).bytes;
  // Three mono frames of two bytes each. The check must stop the test on a mismatch, since the
  // copy below reads exactly six bytes.
  ASSERT_EQ(bytes.size(), 6u);
  std::int16_t values[3];
  std::memcpy(values, bytes.data(), 6);
  EXPECT_THAT(values, ElementsAre(16384, -32767, 32767));
}

TEST_F(OutputTest, OpeningFailsOnAnUnwritableFormatOrAFailedCall) {
  win32sim::EndpointConfig odd = speaker(u"{odd}", u"Odd");
  // Floating point with 16 bits per sample is a format the stream cannot write, so opening must
  // refuse it instead of writing wrong data.
  odd.mix_format = win32sim::plain_format(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 16);
  win32sim::add_endpoint(odd);
  win32sim::add_endpoint(speaker(u"{spk}", u"Speakers"));
  // Outputs are listed in the order they were added, so index 0 is the odd endpoint and index 1
  // the ordinary one.
  auto listed = enumerate_output_devices().value();

  auto unwritable = RenderStream::open(listed[0].device);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind, HostErrorKind::UnsupportedConfig);

  win32sim::fail_once(CoreAudioCall::Initialize, AUDCLNT_E_DEVICE_IN_USE);
  auto busy = RenderStream::open(listed[1].device);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, HostErrorKind::DeviceBusy);
  EXPECT_THAT(to_string(busy.error()), ::testing::StartsWith("Failed to initialize audio client"));

  // Opening also starts the stream, so a failed Start makes the open fail. The client obtained by
  // then must be released, which the fixture checks at the end.
  win32sim::fail_once(CoreAudioCall::Start, AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_FALSE(RenderStream::open(listed[1].device).has_value());
}

TEST_F(OutputTest, PlayReturnsOnlyOnceTheDeviceHasPlayedEverything) {
  win32sim::add_endpoint(speaker(u"{spk}", u"Speakers"));
  auto device = enumerate_output_devices().value().at(0).device;
  auto stream = RenderStream::open(device);
  ASSERT_TRUE(stream.has_value());
  // While held, the device accepts frames but does not play them, which separates written from
  // played.
  win32sim::hold_playback(u"{spk}", true);
  const Sound sound{2, 48000, std::vector<float>(2 * 1000, 0.5f)};
  // play blocks until the sound has been played, so it runs on another thread. The loop after it
  // waits until all 1000 frames have been written, so the timed check cannot pass merely because
  // writing is still going on.
  auto done = std::async(std::launch::async,
                         [&] { return stream->play(sound, 1.0f, noru::system_clock()); });
  while (win32sim::rendered_streams(u"{spk}").at(0).frames < 1000) std::this_thread::yield();
  // Everything is written, but the device holds it: the call cannot have returned.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  // Must come before get, which would otherwise wait for a playback that cannot finish.
  win32sim::hold_playback(u"{spk}", false);
  EXPECT_TRUE(done.get().has_value());

  // The same stream is used for a second sound. play asks the device how many frames are still
  // queued, and a failure of that query must end the call with an error.
  win32sim::fail_once(CoreAudioCall::GetCurrentPadding, AUDCLNT_E_DEVICE_INVALIDATED);
  auto failed = stream->play(sound, 1.0f, noru::system_clock());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, HostErrorKind::DeviceNotAvailable);
}

TEST_F(OutputTest, MuteReadsAndSetsTheMultimediaDefaultInTheMultithreadedApartment) {
  // No value means the state could not be read, which callers must keep apart from false, meaning
  // not muted.
  EXPECT_EQ(get_default_render_mute(), std::nullopt);  // no endpoint
  set_default_render_mute(true);                       // nothing to set: ignored

  win32sim::add_endpoint(speaker(u"{console}", u"Console"));
  win32sim::EndpointConfig media = speaker(u"{media}", u"Media");
  media.muted = true;
  win32sim::add_endpoint(media);
  // The two roles point to different outputs and only the multimedia one is muted, so using the
  // wrong role would read false.
  win32sim::set_default_endpoint(eRender, eConsole, u"{console}");
  win32sim::set_default_endpoint(eRender, eMultimedia, u"{media}");

  std::optional<bool> seen;
  // Run on a named thread of its own, so that the COM record looked up below holds just these two
  // calls.
  auto worker = noru::start_thread(noru::default_thread_factory(), "mute-probe", [&](auto) {
    seen = get_default_render_mute();
    set_default_render_mute(false);
  });
  ASSERT_TRUE(worker.has_value());
  worker->join();
  EXPECT_EQ(seen, true);
  EXPECT_FALSE(win32sim::endpoint_muted(u"{media}"));
  // The other default must not be touched, not even by a call that leaves its flag unchanged.
  EXPECT_TRUE(win32sim::endpoint_calls(u"{console}").mute_sets.empty());
  const auto com = win32sim::com_thread("mute-probe");
  ASSERT_TRUE(com.has_value());
  EXPECT_EQ(com->mode, static_cast<DWORD>(COINIT_MULTITHREADED));
  EXPECT_FALSE(com->open());  // each call undoes its own initialisation

  // A thread already in the single-threaded apartment keeps it, and the mute still works.
  auto sta = noru::start_thread(noru::default_thread_factory(), "sta-probe", [&](auto) {
    // The body runs only if the apartment was entered. Otherwise `seen` keeps the true from the
    // first thread and the check for false fails.
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
      seen = get_default_render_mute();
      CoUninitialize();
    }
  });
  ASSERT_TRUE(sta.has_value());
  sta->join();
  EXPECT_EQ(seen, false);
  // The mute call's own request for the multithreaded apartment was refused once and it went on
  // regardless. That refused request must not be undone, or it would close the apartment the
  // thread opened itself.
  EXPECT_EQ(win32sim::com_thread("sta-probe")->changed_mode, 1);

  // One case for each step on the way to the mute flag. Whichever step fails, the answer is no
  // value, not an exception or a guessed state.
  const struct {
    const char* name;
    CoreAudioCall call;
  } faults[] = {
      {"COM", CoreAudioCall::CoInitializeEx},
      {"enumerator", CoreAudioCall::CoCreateInstance},
      {"default endpoint", CoreAudioCall::GetDefaultAudioEndpoint},
      {"endpoint volume", CoreAudioCall::Activate},
      {"mute flag", CoreAudioCall::GetMute},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    win32sim::fail_once(f.call, E_FAIL);
    EXPECT_EQ(get_default_render_mute(), std::nullopt);
    // Removes a plan the call may not have used, so that it cannot affect the next case.
    win32sim::clear_faults();
  }
  win32sim::fail_once(CoreAudioCall::SetMute, E_FAIL);
  set_default_render_mute(true);
  EXPECT_FALSE(win32sim::endpoint_muted(u"{media}"));
  // The failed attempt is neither recorded nor applied. Only the false set by the first thread
  // remains, and the caller gets no sign of the failure.
  EXPECT_THAT(win32sim::endpoint_calls(u"{media}").mute_sets, ElementsAre(false));
}

}  // namespace
}  // namespace zalto::audiohost
