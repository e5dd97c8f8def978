/*
 * Tests the WASAPI back end against a simulated Core Audio, from device lookup and stream opening
 * to the full recording engine. A test registers endpoints, may plan a fault, opens a stream and
 * runs it with the library's real callbacks, then compares errors, formats and captured samples
 * and counts the interfaces and handles still held. The simulation is shared by the whole process,
 * so it is reset around each fixture test and between the cases of a loop. Most tests use a fake
 * clock, while the last one runs on the real clock and real threads.
 */
#include "backend/audio_host_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/engine/capture_shared.h"
#include "core/clock/fake_clock.h"
#include "noru_test/log_capture.h"
#include "win32/testing/core_audio.h"
#include "zalto_recorder/devices.h"
#include "zalto_recorder/recorder.h"

namespace zalto::recorder {
namespace {

using audiohost::SampleType;
using win32sim::CoreAudioCall;

// Without a mix argument the endpoint offers 48 kHz stereo in 32-bit float, which the tests rely
// on when they expect 2 channels.
win32sim::EndpointConfig mic(std::u16string id, std::u16string name,
                             WAVEFORMATEXTENSIBLE mix = win32sim::extensible_format(
                                 KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32, 32)) {
  win32sim::EndpointConfig endpoint_config;
  endpoint_config.id = std::move(id);
  endpoint_config.friendly_name = std::move(name);
  endpoint_config.mix_format = mix;
  return endpoint_config;
}

WAVEFORMATEXTENSIBLE float_mix(DWORD rate, WORD channels) {
  return win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, rate, channels, 32, 32);
}

// Builds the expected device. occurrence counts earlier endpoints of the same name, and stable is
// false when the id had to be made from the name.
InputDevice record(std::string id, std::string name, std::uint32_t occurrence, bool is_default,
                   bool stable, std::optional<std::uint16_t> channels) {
  return InputDevice{std::move(id), std::move(name), occurrence, "WASAPI",
                     is_default,    stable,          channels,   false};
}

// The library's two callbacks over a real ring, and what reached them.
struct Session {
  // Declared before shared, which is built on it.
  noru::FakeClock clock;
  std::shared_ptr<CaptureShared> shared;
  // The reading end of the ring, kept here so that a test can look at what the data callback
  // wrote.
  std::optional<RingConsumer> consumer;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<RecorderBackendError> errors;

  // The error callback captures this, so the Session must stay where it is and outlive the running
  // stream. Tests declare it before active for that reason.
  std::pair<InputDataCallback, StreamErrorCallback> callbacks(std::uint16_t channels) {
    // The receiver goes away when this function returns. No device thread exists here to read
    // commands.
    auto [sender, receiver] = make_channel<DeviceCommand>();
    (void)receiver;
    shared = std::make_shared<CaptureShared>(clock, std::move(sender), clock.now());
    auto [producer, ring_consumer] = make_capture_ring(48000, channels);
    consumer.emplace(std::move(ring_consumer));
    InputDataCallback data(ChannelSelection{}, std::move(producer), shared, channels);
    StreamErrorCallback errors_cb(
        [this](RecorderBackendError e) {
          // Errors arrive on the stream's thread while the test waits on its own.
          std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(std::move(e));
          cv.notify_all();
          return true;
        },
        shared);
    return {std::move(data), std::move(errors_cb)};
  }
  bool wait_error() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers an error that came before the wait. The limit is real time and
    // does not depend on the fake clock.
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return !errors.empty(); });
  }
};

class AudioHostBackendTest : public ::testing::Test {
 protected:
  // Reset on both sides, so neither a test that ran earlier nor one that stopped at a failed
  // assertion leaves endpoints or planned faults behind.
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }

  // Both leftovers a stream could leave: audio interfaces and handles.
  static void expect_released() {
    // Only meaningful once the running stream is gone, since a live one holds these interfaces
    // itself.
    EXPECT_EQ(win32sim::live_references("IAudioClient"), 0);
    EXPECT_EQ(win32sim::live_references("IAudioCaptureClient"), 0);
    EXPECT_EQ(win32sim::open_handles(), 0u);
    EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
  }

  // Declared before backend_, which is constructed from it. No test advances it, so measured
  // durations come out as 0ns.
  noru::FakeClock clock_;
  AudioHostBackend backend_{clock_};
};

TEST(CaptureEncoding, MapsTheHostTypesAndRefusesDsd) {
  const struct {
    SampleType type;
    SampleEncoding encoding;
  } cases[] = {
      {SampleType::I8, SampleEncoding::I8},   {SampleType::I16, SampleEncoding::I16},
      {SampleType::I24, SampleEncoding::I24}, {SampleType::I32, SampleEncoding::I32},
      {SampleType::I64, SampleEncoding::I64}, {SampleType::U8, SampleEncoding::U8},
      {SampleType::U16, SampleEncoding::U16}, {SampleType::U24, SampleEncoding::U24},
      {SampleType::U32, SampleEncoding::U32}, {SampleType::U64, SampleEncoding::U64},
      {SampleType::F32, SampleEncoding::F32}, {SampleType::F64, SampleEncoding::F64},
  };
  // The mapping is one to one: twelve host types, each with the encoding of the same name.
  for (const auto& c : cases) EXPECT_EQ(capture_encoding_of(c.type), c.encoding);
  // The three DSD types have no matching encoding. The name is part of the expected message, so
  // each is checked for its own text.
  for (auto [type, name] : {std::pair{SampleType::DsdU8, "DsdU8"},
                            {SampleType::DsdU16, "DsdU16"},
                            {SampleType::DsdU32, "DsdU32"}}) {
    auto got = capture_encoding_of(type);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (RecorderBackendError{std::string("Unsupported sample format: ") + name,
                                                 RecorderBackendErrorKind::UnsupportedFormat}));
  }
}

// An id is compared with the ids that enumeration gives, as a whole and with its case. The
// endpoints are chosen so that names repeat and one id occurs twice.
TEST_F(AudioHostBackendTest, AGivenIdMatchesOnlyAnEnumeratedIdExactly) {
  win32sim::add_endpoint(mic(u"{a}", u"Desk Mic"));
  // Samples of 24 valid bits in a 32-bit container: the format below must come out as I24, not
  // I32.
  win32sim::add_endpoint(
      mic(u"{b}", u"Desk Mic",
          win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 44100, 1, 32, 24)));
  // Two endpoints with the same id, one built from its name: the first in order wins.
  auto named = mic(u"{q}", u"wasapi:{p}", float_mix(48000, 1));
  // With its id unreadable, this endpoint gets one from its name and occurrence: "wasapi:{p}" and
  // 0 give "wasapi:{p}#0". The next endpoint has that same id for real.
  named.get_id_error = E_OUTOFMEMORY;
  win32sim::add_endpoint(named);
  win32sim::add_endpoint(mic(u"{p}#0", u"Twin", float_mix(48000, 2)));
  win32sim::set_default_endpoint(eCapture, u"{a}");

  auto b = backend_.open_stream(std::string("wasapi:{b}"));
  ASSERT_TRUE(b.has_value()) << b.error().message;
  // Asked twice to show that reading the device and the format does not use up the handle.
  for (int i = 0; i < 2; ++i) {
    // Occurrence 1, because {a} has the same name and comes first.
    EXPECT_EQ((*b)->device(), record("wasapi:{b}", "Desk Mic", 1, false, true, 1));
    EXPECT_EQ((*b)->format(), (CaptureFormat{44100, 1, SampleEncoding::I24}));
  }
  auto twin = backend_.open_stream(std::string("wasapi:{p}#0"));
  ASSERT_TRUE(twin.has_value());
  // One channel and stable false identify the endpoint with the built id. The other twin has two
  // channels.
  EXPECT_EQ((*twin)->device(), record("wasapi:{p}#0", "wasapi:{p}", 0, false, false, 1));

  // Near misses: the prefix in the wrong case, the bare endpoint id, and the name with or without
  // a number. "Desk Mic#0" fails because that endpoint has a readable id, so no id is built from
  // its name.
  for (const std::string id : {"WASAPI:{a}", "{a}", "Desk Mic", "Desk Mic#0", ""}) {
    SCOPED_TRACE(id);
    auto got = backend_.open_stream(id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (RecorderBackendError{"No input device with ID " + id,
                                                 RecorderBackendErrorKind::DeviceUnavailable}));
  }

  // A failed enumeration is the answer as it is.
  win32sim::fail_once(CoreAudioCall::EnumAudioEndpoints, E_OUTOFMEMORY);
  auto failed = backend_.open_stream(std::string("wasapi:{a}"));
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 tests for a prefix. The text after it comes from the system error and is
  // left unchecked.
  EXPECT_EQ(failed.error().message.rfind("Failed to enumerate audio endpoints: ", 0), 0u);
}

// {b} is the default and second in order, with a rate and channel count unlike those of {a}, so
// binding to the wrong endpoint would show in the format.
TEST_F(AudioHostBackendTest, TheDefaultIsBoundToItsEnumeratedEndpoint) {
  win32sim::add_endpoint(mic(u"{a}", u"Desk Mic"));
  win32sim::add_endpoint(mic(u"{b}", u"Desk Mic", float_mix(16000, 1)));
  win32sim::set_default_endpoint(eCapture, u"{b}");
  auto handle = backend_.open_stream(std::nullopt);
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  EXPECT_EQ((*handle)->device(), record("wasapi:{b}", "Desk Mic", 1, true, true, 1));
  EXPECT_EQ((*handle)->format(), (CaptureFormat{16000, 1, SampleEncoding::F32}));

  // Bound to the endpoint, the stream does not follow later default changes.
  Session session;
  auto [data, errors] = session.callbacks(1);
  // run is called on an rvalue: it consumes the opened handle and gives back the running stream.
  auto active = std::move(**handle).run(std::move(data), std::move(errors));
  ASSERT_TRUE(active.has_value()) << active.error().message;
  // No watcher for default changes is registered, in contrast to the next test, which expects one.
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
}

// Two ways to lose the match: the endpoint list cannot be read, or the default's id cannot.
// Opening must still succeed in both.
TEST_F(AudioHostBackendTest, WithoutAnEnumeratedMatchTheStreamFollowsTheSystemDefault) {
  const struct {
    const char* name;
    bool unreadable_id;
    bool enumeration_fails;
    // When only the list fails, the default still yields its own id and counts as stable. With an
    // unreadable id it cannot be stable.
    InputDevice device;
  } cases[] = {
      {"enumeration fails", false, true, record("wasapi:{mic}", "Desk Mic", 0, true, true, 2)},
      {"unreadable id", true, false, record("", "Desk Mic", 0, true, false, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the endpoint of the previous case has to go first.
    win32sim::reset_core_audio();
    auto endpoint_config = mic(u"{mic}", u"Desk Mic");
    if (c.unreadable_id) endpoint_config.get_id_error = E_OUTOFMEMORY;
    win32sim::add_endpoint(endpoint_config);
    win32sim::set_default_endpoint(eCapture, u"{mic}");
    // Fails a single call, the one made while opening. Calls after it behave normally.
    if (c.enumeration_fails) win32sim::fail_once(CoreAudioCall::EnumAudioEndpoints, E_FAIL);
    auto handle = backend_.open_stream(std::nullopt);
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    EXPECT_EQ((*handle)->device(), c.device);
    Session session;
    auto [data, errors] = session.callbacks(2);
    auto active = std::move(**handle).run(std::move(data), std::move(errors));
    ASSERT_TRUE(active.has_value()) << active.error().message;
    EXPECT_EQ(win32sim::registered_notification_clients(), 1u);  // the default's watcher
  }
}

TEST_F(AudioHostBackendTest, OpeningFailuresReleaseEverything) {
  win32sim::add_endpoint(mic(u"{mic}", u"Desk Mic"));
  {
    // Another endpoint exists, but there is no default: none is picked instead.
    auto got = backend_.open_stream(std::nullopt);
    ASSERT_FALSE(got.has_value());
    // The registered endpoint is not used as a substitute, so the caller learns that no default
    // exists.
    EXPECT_EQ(got.error(), (RecorderBackendError{"No input device found",
                                                 RecorderBackendErrorKind::DeviceUnavailable}));
  }
  win32sim::set_default_endpoint(eCapture, u"{mic}");
  // The endpoint is found this time, and the failure comes one step later, when its format is
  // read.
  win32sim::fail_once(CoreAudioCall::GetMixFormat, E_FAIL);
  auto got = backend_.open_stream(std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, RecorderBackendErrorKind::Other);
  // Two layers of context in front of the system's text: the back end's step first, then the
  // host's.
  EXPECT_EQ(
      got.error().message.rfind("Failed to fetch preferred config: Failed to get mix format: ", 0),
      0u)
      << got.error().message;
  // Counts interfaces of all kinds, so a device or enumerator kept by the failed open would show
  // as well.
  EXPECT_EQ(win32sim::live_references(), 0);
}

// The buffer is rate / 2 whole frames, and the duration is worked out from that frame count in
// units of 100 ns.
TEST_F(AudioHostBackendTest, RunRequestsHalfASecondAtTheDevicesOwnFormat) {
  const struct {
    DWORD rate;
    WORD channels;
    // 48000 Hz gives 24000 frames and exactly 5,000,000 units. 11025 Hz gives 5512 frames, since
    // the half frame is cut off, and 5512 / 11025 s is 4,999,546 units.
    REFERENCE_TIME duration;
  } cases[] = {
      {48000, 2, 5'000'000}, {44100, 1, 5'000'000}, {11025, 1, 4'999'546}, {48000, 6, 5'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    win32sim::reset_core_audio();
    win32sim::add_endpoint(mic(u"{mic}", u"Desk Mic", float_mix(c.rate, c.channels)));
    win32sim::set_default_endpoint(eCapture, u"{mic}");
    // Must exist before the open, because the device and config timings are among the lines
    // checked below.
    noru::test_support::LogCapture logs;
    auto handle = backend_.open_stream(std::nullopt);
    ASSERT_TRUE(handle.has_value());
    Session session;
    auto [data, errors] = session.callbacks(c.channels);
    auto active = std::move(**handle).run(std::move(data), std::move(errors));
    ASSERT_TRUE(active.has_value()) << active.error().message;
    const auto calls = win32sim::initialize_calls();
    // Exactly one attempt: the device's own format is accepted without trying another.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].buffer_duration, c.duration);
    EXPECT_EQ(calls[0].format.Format.nChannels, c.channels);
    EXPECT_EQ(calls[0].format.Format.nSamplesPerSec, c.rate);

    const auto lines = logs.lines();
    // Compares only the start of a line, so text that follows the prefix does not matter.
    const auto has = [&](const std::string& prefix) {
      for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    };
    EXPECT_TRUE(
        has(fmt::format("DEBUG zalto_recorder::backend requesting {}-frame (500 ms) "
                        "capture buffer from WASAPI",
                        c.rate / 2)));
    // Zero because the fake clock stands still. With a real clock these texts would vary.
    EXPECT_TRUE(has("DEBUG zalto_recorder::backend resolve_device=0ns"));
    EXPECT_TRUE(has("DEBUG zalto_recorder::backend fetch_config=0ns"));
    EXPECT_TRUE(has("DEBUG zalto_recorder::backend build_stream=0ns play=0ns"));
  }
}

// Sends one good packet and then one without data. The second ends the stream with an error, which
// also tells the test that the first has been handled.
TEST_F(AudioHostBackendTest, TheRunningStreamFeedsTheLibrarysCallbacks) {
  win32sim::add_endpoint(mic(u"{mic}", u"Desk Mic"));
  win32sim::set_default_endpoint(eCapture, u"{mic}");
  auto handle = backend_.open_stream(std::nullopt);
  ASSERT_TRUE(handle.has_value());
  Session session;
  auto [data, errors] = session.callbacks(2);
  auto active = std::move(**handle).run(std::move(data), std::move(errors));
  ASSERT_TRUE(active.has_value());
  (*active)->set_active(false);  // ignored: the stream keeps delivering

  // Two stereo frames, that is 4 floats or 16 bytes, with four different values so that swapped
  // channels or a wrong order would show.
  const std::vector<float> samples = {0.25f, -0.5f, 1.0f, 0.0f};
  win32sim::Packet audio;
  audio.bytes.resize(sizeof(float) * samples.size());
  std::memcpy(audio.bytes.data(), samples.data(), audio.bytes.size());
  audio.frames = 2;
  win32sim::queue_packet(u"{mic}", audio);
  win32sim::Packet broken;
  broken.frames = 1;
  // A frame count without a data pointer, which the stream has to report instead of reading.
  broken.null_data = true;
  win32sim::queue_packet(u"{mic}", broken);

  ASSERT_TRUE(session.wait_error());
  EXPECT_EQ(session.errors.at(0),
            (RecorderBackendError{"capture packet without data",
                                  RecorderBackendErrorKind::StreamInvalidated}));
  // One call for the good packet. The broken one went to the error callback and did not count as
  // data.
  EXPECT_EQ(session.shared->callback_count.load(), 1u);
  // The ring counts samples, not frames: 2 frames of 2 channels fill 4 slots.
  ASSERT_EQ(session.consumer->ready_slots(), 4u);
  // The region comes in two parts because it may wrap around the end of the ring. They are joined
  // before comparing.
  const auto region = session.consumer->read_region(4);
  ASSERT_TRUE(region.has_value());
  std::vector<float> got(region->first.begin(), region->first.end());
  got.insert(got.end(), region->second.begin(), region->second.end());
  EXPECT_EQ(got, samples);
  // The failure came through the error callback. check still answers without an error.
  EXPECT_TRUE((*active)->check().has_value());

  // Overwriting the result destroys the running stream, which has to happen before the leftovers
  // are counted.
  active = tl::unexpected(RecorderBackendError{});
  expect_released();
}

// One fault while the stream is built and one when it is told to play. In both cases run must undo
// what it had already set up.
TEST_F(AudioHostBackendTest, RunFailuresGiveTheirContextAndLeaveNothingRunning) {
  const struct {
    const char* name;
    win32sim::Fault fault;
    std::string prefix;
    RecorderBackendErrorKind kind;
  } cases[] = {
      {"build",
       {CoreAudioCall::Initialize, AUDCLNT_E_DEVICE_IN_USE},
       "Failed to build input stream: Failed to initialize audio client: ",
       RecorderBackendErrorKind::DeviceBusy},
      {"start",
       {CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE},
       "Failed to start microphone stream: Stream command channel closed",
       RecorderBackendErrorKind::StreamInvalidated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_core_audio();
    win32sim::add_endpoint(mic(u"{mic}", u"Desk Mic"));
    win32sim::set_default_endpoint(eCapture, u"{mic}");
    auto handle = backend_.open_stream(std::nullopt);
    ASSERT_TRUE(handle.has_value());
    Session session;
    auto [data, errors] = session.callbacks(2);
    // Planned after the open, so that the fault hits a call made by run and not one made while
    // opening.
    win32sim::plan_fault(c.fault);
    auto active = std::move(**handle).run(std::move(data), std::move(errors));
    ASSERT_FALSE(active.has_value());
    EXPECT_EQ(active.error().kind, c.kind);
    EXPECT_EQ(active.error().message.rfind(c.prefix, 0), 0u) << active.error().message;
    // Drops the consumed handle as well, so that anything still counted afterwards is a real
    // leftover.
    handle->reset();
    expect_released();
    // Torn down at once: the stream never started, delivered nor reported anything.
    EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").starts, 0);
    EXPECT_EQ(session.shared->callback_count.load(), 0u);
    EXPECT_TRUE(session.errors.empty());
  }
}

TEST_F(AudioHostBackendTest, ListsTheMicrophonesWithTheirChannels) {
  win32sim::add_endpoint(mic(u"{a}", u"Desk Mic"));
  win32sim::add_endpoint(mic(u"{b}", u"Headset", float_mix(16000, 1)));
  win32sim::set_default_endpoint(eCapture, u"{b}");
  // Compares pointers: both calls must return the same process-wide instance.
  EXPECT_EQ(audio_host_backend(), audio_host_backend());
  // With false here, a start on this platform does not query the microphone permission.
  EXPECT_FALSE(audio_host_backend()->permission_denial_is_silent());
  // Uses the process-wide back end and not backend_. Both see the same simulated endpoints.
  auto devices = list_input_devices();
  ASSERT_TRUE(devices.has_value());
  // Both have occurrence 0 because their names differ, and the order is that of registration.
  EXPECT_EQ(*devices,
            (std::vector<InputDevice>{record("wasapi:{a}", "Desk Mic", 0, false, true, 2),
                                      record("wasapi:{b}", "Headset", 0, true, true, 1)}));
  EXPECT_EQ(win32sim::live_references(), 0);
}

TEST_F(AudioHostBackendTest, AListingFailureIsARecorderErrorWithoutADevice) {
  win32sim::add_endpoint(mic(u"{a}", u"Desk Mic"));
  win32sim::fail_once(CoreAudioCall::GetCount, E_FAIL);
  auto failed = list_input_devices();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RecorderErrorKind::Backend);
  // The failure concerns the list as a whole, so no device is named.
  EXPECT_FALSE(failed.error().device.has_value());
  EXPECT_EQ(failed.error().detail.value_or("").rfind("Failed to get device count: ", 0), 0u);

  // A fault of the host is an error too, with the fault's text.
  win32sim::fail_once(CoreAudioCall::Item, E_FAIL);
  auto faulted = list_input_devices();
  ASSERT_FALSE(faulted.has_value());
  EXPECT_EQ(faulted.error().kind, RecorderErrorKind::Backend);
  EXPECT_EQ(
      faulted.error().detail.value_or("").rfind("could not get device 0 of the collection", 0), 0u)
      << faulted.error().detail.value_or("");
}

// The chunks of one recording.
class CollectingSink final : public AudioSink {
 public:
  // Called on the delivery thread while the test thread waits or reads, so all access goes through
  // the mutex.
  void on_chunk(const AudioChunk& chunk) override {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back(chunk);
    // The samples are copied during the call, because the chunk's span is not valid after it
    // returns.
    samples_.emplace_back(chunk.samples.begin(), chunk.samples.end());
    cv_.notify_all();
  }
  bool wait_chunks(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return chunks_.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can go through it while chunks still arrive.
  std::vector<AudioChunk> chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  std::vector<std::vector<float>> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<AudioChunk> chunks_;  // their sample spans are not kept valid
  std::vector<std::vector<float>> samples_;
};

TEST_F(AudioHostBackendTest, TheEngineRecordsFromTheSimulatedMicrophone) {
  win32sim::add_endpoint(mic(u"{mic}", u"Desk Mic"));
  win32sim::set_default_endpoint(eCapture, u"{mic}");
  // 10 ms of 48 kHz stereo at a level of 0.5, one packet as soon as the last one is taken.
  std::atomic<bool> done{false};
  // Runs beside the engine, since the recording only moves on while packets keep coming.
  std::thread feeder([&] {
    win32sim::Packet p;
    const std::vector<float> level(960, 0.5f);
    p.bytes.resize(level.size() * sizeof(float));
    std::memcpy(p.bytes.data(), level.data(), p.bytes.size());
    p.frames = 480;
    while (!done.load()) {
      // At most one packet waits at a time, so the queue cannot grow however fast this loop turns.
      if (win32sim::queued_packets(u"{mic}") == 0) win32sim::queue_packet(u"{mic}", p);
      std::this_thread::yield();
    }
  });

  RecorderConfig config;
  // A third of the device rate: one packet of 480 frames becomes about 160, which is the size of
  // one chunk.
  config.sample_rate = 16000;
  config.channel = {1, 0};  // the average of the channels
  config.frames_per_chunk = 160;
  // Atomic because the failure handler may run on another thread.
  std::atomic<int> failures{0};
  // The form without an environment: the process-wide back end, real clock and threads.
  auto recorder = open_capture_engine(config, [&](RecorderError) { ++failures; });
  ASSERT_TRUE(recorder.has_value()) << to_string(recorder.error());
  auto sink = std::make_unique<CollectingSink>();
  // Kept because the sink itself moves into the engine. It is read until the end of the test, so
  // the stop reply, which brings the sink back, has to stay in scope.
  CollectingSink* seen = sink.get();
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)).has_value());
  // 20 chunks of 160 frames at 16 kHz are 200 ms of sound.
  EXPECT_TRUE(seen->wait_chunks(20));
  auto reply = recorder->stop_capture_recording();
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  EXPECT_TRUE(std::holds_alternative<EndReason::Stopped>(reply->end_reason.reason));
  EXPECT_TRUE(recorder->close_capture_engine().has_value());
  // The feeder is stopped only after the close, so stop and close are tested with a stream that
  // still delivers.
  done = true;
  feeder.join();

  const auto chunks = seen->chunks();
  ASSERT_GE(chunks.size(), 20u);
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.sample_rate, 16000u);
    EXPECT_EQ(chunk.channels, 1);
  }
  // Past the resampler's delay the level comes through.
  const auto samples = seen->samples();
  // Sample 10 * 160 + 80 = 1680, or 105 ms into the recording. The average of two channels at 0.5
  // is 0.5, and the tolerance leaves room for resampling.
  EXPECT_NEAR(samples[10][80], 0.5f, 0.01f);
  EXPECT_EQ(failures.load(), 0);
  // The Recorder object still exists here, so it is the close and not the destructor that must
  // have released the stream.
  expect_released();
}

}  // namespace
}  // namespace zalto::recorder
