/*
 * Runs capture streams against a simulated Core Audio and checks what reaches their two callbacks
 * and what is left after teardown. A test adds a microphone, opens a stream whose callbacks record
 * into a shared Seen, sends Start, queues packets or plans faults, and blocks on Seen until the
 * capture thread has got that far. The simulated devices, faults and counters are global, so they
 * are reset around each fixture test and before each looped case. A fault has to be planned after
 * the calls it must not hit, or be tied to one thread. Release counts mean something only once the
 * stream is destroyed.
 */
#include "zalto_audiohost/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/thread/test_thread_factory.h"
#include "traits/typed_adaptor.h"
#include "win32/testing/core_audio.h"

namespace zalto::audiohost {
namespace {

using win32sim::CoreAudioCall;

// What the stream's callbacks saw, and whether the capture thread has dropped them (it does
// so after disposing of its loop state).
struct Seen {
  // Guards the fields below, which the capture thread writes while the test thread reads them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint8_t> variants;
  std::vector<std::vector<std::byte>> samples;
  std::vector<std::size_t> counts;
  std::vector<CaptureTimestamps> times;
  std::vector<HostError> errors;
  // Reaches 2 when both callbacks of one stream are destroyed, as each holds one DropNotice. It
  // adds up over streams that share a Seen, so a test that opens several needs a new Seen for each
  // one whose end it waits for.
  int dropped = 0;

  // A bound against a hung thread only: every wait here is for something that will happen.
  template <class P>
  bool wait(P done) {
    // The mutex is held while `done` runs, so a predicate reads the fields directly; calling
    // error_list() or packet_count() from it would lock the same mutex twice.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), done);
  }
  bool wait_packets(std::size_t n) {
    // A packet is recorded in one locked step, so once `variants` has n entries, `samples`,
    // `counts` and `times` have them too.
    return wait([&] { return variants.size() >= n; });
  }
  bool wait_errors(std::size_t n) {
    return wait([&] { return errors.size() >= n; });
  }
  bool wait_dropped() {
    return wait([&] { return dropped == 2; });
  }
  std::size_t packet_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return variants.size();
  }
  std::vector<HostError> error_list() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
};

// Counts its own destruction into `seen`.
struct DropNotice {
  std::shared_ptr<Seen> seen;
  explicit DropNotice(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
  // Moving empties the source pointer, so a moved-from notice counts nothing. Declaring this
  // constructor also rules out copies, which makes the closures below move-only and keeps the
  // count at one per callback.
  DropNotice(DropNotice&&) noexcept = default;
  ~DropNotice() {
    if (!seen) return;
    // The lock ends with this body, before the member pointer lets go of what may be the last
    // reference to the Seen that owns the mutex.
    std::lock_guard<std::mutex> lock(seen->mutex);
    ++seen->dropped;
    seen->cv.notify_all();
  }
};

// `extra` runs after the packet is recorded, on the capture thread.
DataCallback data_callback(std::shared_ptr<Seen> seen,
                           std::function<void(const TypedSamples&)> extra = {}) {
  return [notice = DropNotice(seen), extra = std::move(extra)](const TypedSamples& s,
                                                               const CaptureTimestamps& t) {
    {
      // The enclosing block ends the lock before `extra` runs, so `extra` may block, throw or
      // destroy the stream without holding the mutex.
      Seen& seen = *notice.seen;
      std::lock_guard<std::mutex> lock(seen.mutex);
      // `count` is in samples, not frames: 3 stereo frames of 16-bit audio are 6 samples and 12
      // bytes.
      const std::size_t bytes = s.count * sample_bytes(*sample_type_of_variant(s.variant));
      const auto* p = static_cast<const std::byte*>(s.data);
      seen.variants.push_back(s.variant);
      // The bytes are copied because the packet goes back to the endpoint once the callback has
      // returned.
      seen.samples.emplace_back(p, p + bytes);
      seen.counts.push_back(s.count);
      seen.times.push_back(t);
      seen.cv.notify_all();
    }
    if (extra) extra(s);
  };
}

ErrorCallback error_callback(std::shared_ptr<Seen> seen) {
  return [notice = DropNotice(seen)](HostError e) {
    std::lock_guard<std::mutex> lock(notice.seen->mutex);
    notice.seen->errors.push_back(std::move(e));
    notice.seen->cv.notify_all();
  };
}

template <class T>
std::vector<BYTE> bytes_of(const std::vector<T>& values) {
  // Copies the values' memory as it stands, so the packet holds them in the machine's own byte
  // order; two floats make 8 bytes.
  std::vector<BYTE> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// `frames` is neither derived from `bytes` nor checked against it, so the caller keeps the two in
// step: two floats are one stereo frame. `qpc` counts units of 100 ns.
win32sim::Packet packet(std::vector<BYTE> bytes, UINT32 frames, DWORD flags = 0,
                        UINT64 device_position = 0, UINT64 qpc = 0) {
  win32sim::Packet p;
  p.bytes = std::move(bytes);
  p.frames = frames;
  p.flags = flags;
  p.device_position = device_position;
  p.qpc_position = qpc;
  return p;
}

WAVEFORMATEXTENSIBLE float_mix(WORD channels = 2) {
  return win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, channels, 32, 32);
}

class StreamTest : public ::testing::Test {
 protected:
  // The reset before a test removes what a non-fixture test may have left, and the one after it
  // removes the test's own endpoints and faults.
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }

  // The mic also becomes the default capture device, so endpoint() and HostDevice::default_input()
  // both lead to {mic} and its call counts.
  static void add_mic(WAVEFORMATEXTENSIBLE mix = float_mix(),
                      std::optional<UINT32> buffer_frames = std::nullopt) {
    win32sim::EndpointConfig config;
    config.id = u"{mic}";
    config.mix_format = mix;
    config.buffer_frames = buffer_frames;
    win32sim::add_endpoint(config);
    win32sim::set_default_endpoint(eCapture, u"{mic}");
  }
  // The mic as a specific endpoint.
  static HostDevice endpoint() {
    auto entries = enumerate_input_devices(false);
    EXPECT_TRUE(entries.has_value() && !entries->empty());
    // Entry 0 is taken to be the mic, also in the test that adds a second endpoint after it.
    return entries->at(0).host_device;
  }

  // Both callbacks keep the Seen that seen_ points to at this moment, so a test that replaces
  // seen_ has to do it before opening the next stream.
  HostResult<InputStream> open(const HostDevice& device, SampleType type, WORD channels = 2) {
    return open_input_stream(device, {BufferRequest::fixed(24000), 48000, channels}, type,
                             data_callback(seen_), error_callback(seen_), threads_);
  }
  // Start has only been queued when this returns; the capture thread may not have applied it yet.
  // The checks use EXPECT because gtest's ASSERT macros need a function that returns void.
  InputStream open_started(const HostDevice& device, SampleType type = SampleType::F32,
                           WORD channels = 2) {
    auto stream = open(device, type, channels);
    EXPECT_TRUE(stream.has_value()) << to_string(stream.error());
    EXPECT_TRUE(stream->send_command(StreamCommand::Start).has_value());
    return std::move(*stream);
  }

  // Nothing of a stream is left: no audio interface, no handle, no thread.
  static void expect_released() {
    // These are totals over the whole simulation, so the test's streams must have been destroyed
    // before the call.
    EXPECT_EQ(win32sim::live_references("IAudioClient"), 0);
    EXPECT_EQ(win32sim::live_references("IAudioCaptureClient"), 0);
    EXPECT_EQ(win32sim::live_references("IAudioClock"), 0);
    EXPECT_EQ(win32sim::open_handles(), 0u);
    EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  noru::testing::TestThreadFactory threads_;
};

TEST(CaptureTimestamps, HundredNanosecondUnitsBecomeSecondsAndNanoseconds) {
  EXPECT_EQ(clock_instant_of(0), (ClockInstant{0, 0}));
  EXPECT_EQ(clock_instant_of(123'456'789), (ClockInstant{12, 345'678'900}));
  // Only the remainder is scaled to nanoseconds: 2^64 - 1 leaves 9'551'615 units past the last
  // whole second, and times 100 that is 955'161'500. Multiplying the full value first would
  // overflow 64 bits.
  EXPECT_EQ(clock_instant_of(UINT64_MAX), (ClockInstant{UINT64_MAX / 10'000'000, 955'161'500}));
}

TEST(TypedDataAdaptor, NumbersTheTypesAsTheCaptureLibraryDoes) {
  // The index in this array is the expected variant number: I16 is 3, I24 is 5, F32 is 10.
  // Reordering the entries changes what the test demands.
  const SampleType order[] = {SampleType::U8,  SampleType::I8,  SampleType::U16, SampleType::I16,
                              SampleType::U24, SampleType::I24, SampleType::U32, SampleType::I32,
                              SampleType::U64, SampleType::I64, SampleType::F32, SampleType::F64};
  for (std::uint8_t i = 0; i < 12; ++i) {
    EXPECT_EQ(capture_variant(order[i]), i);
    EXPECT_EQ(sample_type_of_variant(i), order[i]);
  }
  EXPECT_EQ(capture_variant(SampleType::DsdU8), std::nullopt);
  EXPECT_EQ(sample_type_of_variant(12), std::nullopt);

  int calls = 0;
  DataCallback data = [&](const TypedSamples& s, const CaptureTimestamps& t) {
    ++calls;
    EXPECT_EQ(s.variant, 5);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(t.capture, (ClockInstant{1, 0}));
  };
  // I24 samples travel in 32-bit words, hence the int32_t storage for four 24-bit values.
  const std::int32_t words[4] = {};
  typed_data_adaptor<SampleType::I24>(data, {words, 4, SampleType::I24}, {{}, ClockInstant{1, 0}});
  EXPECT_EQ(calls, 1);
  try {
    // The template argument says I24 but the samples are tagged I32. The adaptor throws before it
    // calls `data`, so `calls` is still 1 afterwards.
    typed_data_adaptor<SampleType::I24>(data, {words, 4, SampleType::I32}, {});
    ADD_FAILURE() << "no fault";
  } catch (const HostFault& fault) {
    EXPECT_STREQ(fault.what(), "host supplied incorrect sample type");
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(StreamTest, DeliversEachPacketAsTheDevicesTypedSamplesWithItsTimestamps) {
  const struct {
    SampleType type;
    WAVEFORMATEXTENSIBLE mix;
    std::uint8_t variant;
  } cases[] = {
      {SampleType::U8, win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 8), 0},
      {SampleType::I16, win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 2, 16), 3},
      {SampleType::I32, float_mix(), 7},
      {SampleType::I64, float_mix(), 9},
      {SampleType::F32, float_mix(), 10},
      {SampleType::F64, float_mix(), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sample_type_name(c.type));
    win32sim::reset_core_audio();
    // A new Seen for each case lets the checks use index 0. The inner scope has destroyed the
    // previous stream by now, so its thread no longer records anything.
    seen_ = std::make_shared<Seen>();
    add_mic(c.mix);
    {
      InputStream stream = open_started(endpoint(), c.type);
      const std::size_t width = sample_bytes(c.type);
      // 3 frames of 2 channels are 6 samples: 12 bytes for I16, 48 for F64. The fill values 1 to
      // 48 all fit a BYTE and differ, so a shifted or reordered copy shows up.
      std::vector<BYTE> bytes(3 * 2 * width);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i + 1);
      // Set before the packet is queued, since the capture thread may read the clock as soon as it
      // wakes. The packet's 12'000'000 units of 100 ns are 1.2 s, the expected capture time; the
      // counter gives a callback time of 2.5 s.
      win32sim::set_performance_counter(25'000'000);
      win32sim::queue_packet(u"{mic}", packet(bytes, 3, 0, 0, 12'000'000));
      ASSERT_TRUE(seen_->wait_packets(1));
      // Declared after the stream and therefore released before the stream's destructor runs.
      // Joining the thread with this mutex held would deadlock, because the callbacks' DropNotices
      // lock it too.
      std::lock_guard<std::mutex> lock(seen_->mutex);
      EXPECT_EQ(seen_->variants[0], c.variant);
      EXPECT_EQ(seen_->counts[0], 6u);
      EXPECT_EQ(seen_->samples[0],
                std::vector<std::byte>(reinterpret_cast<std::byte*>(bytes.data()),
                                       reinterpret_cast<std::byte*>(bytes.data()) + bytes.size()));
      EXPECT_EQ(seen_->times[0].capture, (ClockInstant{1, 200'000'000}));
      EXPECT_EQ(seen_->times[0].callback, (ClockInstant{2, 500'000'000}));
    }
    EXPECT_EQ(win32sim::queued_packets(u"{mic}"), 0u);  // released after the callback
    EXPECT_TRUE(seen_->error_list().empty());
    expect_released();
  }
  ASSERT_FALSE(threads_.requests().empty());
  EXPECT_EQ(threads_.requests().back().name, "audiohost_wasapi_in");
}

TEST_F(StreamTest, TwentyFourBitWordsAreSignExtendedFromTheirUpperThreeBytes) {
  add_mic(win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 48000, 1, 32, 24));
  InputStream stream = open_started(endpoint(), SampleType::I24, 1);
  // Shifting right by 8 with the sign kept gives the expected values: 0x7FFFFF12 becomes 0x7FFFFF,
  // or 8'388'607; 0x80000034 becomes -8'388'608; 0x000001FF becomes 1, its low byte cut off rather
  // than rounded; 0xFFFFFF00 becomes -1.
  const std::vector<std::uint32_t> words = {0x7FFFFF12, 0x80000034, 0x000001FF, 0xFFFFFF00};
  win32sim::queue_packet(u"{mic}", packet(bytes_of(words), 4));
  ASSERT_TRUE(seen_->wait_packets(1));
  std::lock_guard<std::mutex> lock(seen_->mutex);
  EXPECT_EQ(seen_->variants[0], 5);
  std::vector<std::int32_t> got(4);
  ASSERT_EQ(seen_->samples[0].size(), 16u);
  std::memcpy(got.data(), seen_->samples[0].data(), 16);
  EXPECT_EQ(got, (std::vector<std::int32_t>{8'388'607, -8'388'608, 1, -1}));
}

TEST_F(StreamTest, StartAndStopOnlyCallTheClientWhenTheyChangeSomething) {
  add_mic();
  InputStream stream = open_started(endpoint());
  for (auto c :
       {StreamCommand::Start, StreamCommand::Stop, StreamCommand::Stop, StreamCommand::Start})
    ASSERT_TRUE(stream.send_command(c).has_value());
  // Commands are drained before every wait, so the packet shows they have all been applied.
  win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.5f, 0.5f}), 1));
  ASSERT_TRUE(seen_->wait_packets(1));
  // With the Start from open_started() the sequence is Start, Start, Stop, Stop, Start. The second
  // and fourth change nothing, which leaves two starts and one stop.
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").starts, 2);
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").stops, 1);
}

TEST_F(StreamTest, ACommandThatCannotBeSignalledIsNotSent) {
  add_mic();
  {
    auto stream = open(endpoint(), SampleType::F32);
    ASSERT_TRUE(stream.has_value());
    // Planned after the stream is open, so the Start below uses it up and the teardown at the end
    // of the scope can signal normally.
    win32sim::fail_once(CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE);
    const auto sent = stream->send_command(StreamCommand::Start);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(),
              (HostError{"Stream command channel closed", HostErrorKind::StreamInvalidated}));
  }
  // Teardown's Shutdown woke the thread; the refused Start was not among its commands.
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").starts, 0);
  expect_released();
}

TEST_F(StreamTest, OnlyADiscontinuityAfterTheFirstPositionIsReported) {
  add_mic();
  InputStream stream = open_started(endpoint());
  const auto silence = bytes_of(std::vector<float>(4, 0.0f));
  // A discontinuity at device position 0 is expected at the beginning of a stream and gives no
  // error. The same flag at position 480 is reported as an Xrun without a message. All three
  // packets reach the data callback either way.
  win32sim::queue_packet(u"{mic}", packet(silence, 2, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 0));
  win32sim::queue_packet(u"{mic}", packet(silence, 2, AUDCLNT_BUFFERFLAGS_SILENT, 2));
  win32sim::queue_packet(u"{mic}", packet(silence, 2, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 480));
  ASSERT_TRUE(seen_->wait_packets(3));
  // The list is read as soon as the third packet has been recorded, so the check relies on the
  // Xrun being reported before its packet is delivered.
  EXPECT_EQ(seen_->error_list(), (std::vector<HostError>{{std::nullopt, HostErrorKind::Xrun}}));
  // The loop goes on.
  win32sim::queue_packet(u"{mic}", packet(silence, 2));
  EXPECT_TRUE(seen_->wait_packets(4));
}

TEST_F(StreamTest, AFailureOnTheCaptureThreadIsReportedOnceAndEndsTheLoop) {
  const std::string capture_thread(noru::os_thread_name("audiohost_wasapi_in"));
  const struct {
    const char* name;
    win32sim::Fault fault;
    HostError error;
  } cases[] = {
      {"start",
       {CoreAudioCall::Start, AUDCLNT_E_DEVICE_IN_USE},
       {"Failed to start audio client: ", HostErrorKind::DeviceBusy}},
      {"packet size",
       {CoreAudioCall::GetNextPacketSize, AUDCLNT_E_DEVICE_INVALIDATED},
       {"", HostErrorKind::DeviceNotAvailable}},
      {"buffer", {CoreAudioCall::GetBuffer, E_OUTOFMEMORY}, {"", HostErrorKind::BackendError}},
      {"clock",
       {CoreAudioCall::GetPosition, E_FAIL},
       {"Failed to get clock position: ", HostErrorKind::BackendError}},
      {"release",
       {CoreAudioCall::ReleaseBuffer, E_FAIL},
       {"Failed to release capture buffer: ", HostErrorKind::BackendError}},
      {"wait",
       {CoreAudioCall::WaitForMultipleObjects, ERROR_INVALID_HANDLE},
       {"Failed to wait for audio event", HostErrorKind::StreamInvalidated}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_core_audio();
    seen_ = std::make_shared<Seen>();
    add_mic();
    // Tying the fault to the capture thread lets the same calls succeed on the test thread, which
    // opens the stream and sends the commands.
    c.fault.thread = capture_thread;
    win32sim::plan_fault(c.fault);
    InputStream stream = open_started(endpoint());
    // The faults after the start need a packet to get the loop as far as asking for its size,
    // buffer and clock position and releasing it.
    win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.1f, 0.2f}), 1));
    // Waiting for both drops, not just for the first error, is what proves that no second report
    // follows.
    ASSERT_TRUE(seen_->wait_dropped());  // the thread has left its loop
    const auto errors = seen_->error_list();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, c.error.kind);
    ASSERT_TRUE(errors[0].message.has_value());
    // The expected message is a prefix: rfind from position 0 matches only at the beginning, and
    // an empty prefix accepts any text.
    EXPECT_EQ(errors[0].message->rfind(*c.error.message, 0), 0u) << *errors[0].message;
    // The failed wait has a fixed message without a system code; the other cases carry the
    // system's text, which ends with the code.
    if (c.error.kind != HostErrorKind::StreamInvalidated) {
      EXPECT_NE(errors[0].message->find("(os error"), std::string::npos);
    }
    // Its receiver is gone: no command reaches it, and its events are closed.
    const auto sent = stream.send_command(StreamCommand::Stop);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(),
              (HostError{"Stream command channel closed", HostErrorKind::StreamInvalidated}));
    EXPECT_EQ(win32sim::open_handles(), 0u);
  }
}

TEST_F(StreamTest, APacketBeyondTheEndpointBufferOrWithoutDataEndsTheLoop) {
  const struct {
    const char* name;
    UINT32 frames;
    bool null_data;
    const char* message;
  } cases[] = {
      {"too large", 101, false, "capture packet larger than the endpoint buffer"},
      {"no data", 10, true, "capture packet without data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_core_audio();
    seen_ = std::make_shared<Seen>();
    // The endpoint buffer holds 100 frames, so 101 is the smallest count that is too large. The 10
    // frames of the other case fit, and only their missing data can end the loop.
    add_mic(win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 48000, 1, 32, 24), 100);
    InputStream stream = open_started(endpoint(), SampleType::I24, 1);
    auto p = packet(std::vector<BYTE>(std::size_t{c.frames} * 4, 0x7F), c.frames);
    p.null_data = c.null_data;
    win32sim::queue_packet(u"{mic}", p);
    ASSERT_TRUE(seen_->wait_dropped());
    // The packet is refused before the data callback would see it.
    EXPECT_EQ(seen_->packet_count(), 0u);
    EXPECT_EQ(seen_->error_list(),
              (std::vector<HostError>{{c.message, HostErrorKind::StreamInvalidated}}));
  }
}

TEST_F(StreamTest, AStreamOnTheDefaultAlsoWakesForDefaultDeviceChanges) {
  add_mic();
  win32sim::EndpointConfig other;
  other.id = u"{other}";
  win32sim::add_endpoint(other);
  {
    // A specific endpoint does not hear of them.
    InputStream stream = open_started(endpoint());
    win32sim::notify_default_device_changed(eCapture, eConsole, u"{other}");
    win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.1f, 0.2f}), 1));
    // The delivered packet shows that the loop has run since the notification, so an empty error
    // list is not just a matter of looking too early.
    ASSERT_TRUE(seen_->wait_packets(1));
    EXPECT_TRUE(seen_->error_list().empty());
  }
  // The first stream has dropped its callbacks into the old Seen; the second one begins with empty
  // lists, so errors[0] below is its own first report.
  seen_ = std::make_shared<Seen>();
  InputStream stream = open_started(HostDevice::default_input());
  EXPECT_EQ(win32sim::registered_notification_clients(), 1u);
  // Another role, or the other flow: nothing.
  win32sim::notify_default_device_changed(eCapture, eCommunications, u"{other}");
  win32sim::notify_default_device_changed(eRender, eConsole, std::nullopt);
  // A new default while one exists: the stream must be rebuilt.
  win32sim::set_default_endpoint(eCapture, u"{other}");
  ASSERT_TRUE(seen_->wait_errors(1));
  // No capture endpoint left: the device is gone. The loop keeps running in both cases. The
  // first removal moves the default to the microphone, which the loop may or may not see
  // before the second: only the last report is certain.
  win32sim::remove_endpoint(u"{other}");
  win32sim::remove_endpoint(u"{mic}");
  const HostError gone{std::nullopt, HostErrorKind::DeviceNotAvailable};
  // The predicate reads `errors` directly because wait() already holds the mutex. It compares the
  // last entry, since an intermediate report may or may not come before it.
  ASSERT_TRUE(seen_->wait([&] { return !seen_->errors.empty() && seen_->errors.back() == gone; }));
  const auto errors = seen_->error_list();
  EXPECT_EQ(errors[0], (HostError{std::nullopt, HostErrorKind::StreamInvalidated}));
  // An accepted command shows that the capture thread still has its receiver after these reports.
  EXPECT_TRUE(stream.send_command(StreamCommand::Stop).has_value());
}

TEST(DeviceChangeError, DependsOnWhetherTheStreamFollowsADefaultThatStillExists) {
  // This test has no fixture, so it resets the simulation itself, here and at its end.
  win32sim::reset_core_audio();
  EXPECT_EQ(device_change_error(false, eCapture).kind, HostErrorKind::DeviceNotAvailable);
  EXPECT_EQ(device_change_error(true, eCapture).kind, HostErrorKind::DeviceNotAvailable);
  win32sim::EndpointConfig config;
  config.id = u"{mic}";
  win32sim::add_endpoint(config);
  win32sim::set_default_endpoint(eCapture, u"{mic}");
  // Only a stream that follows a default, for a flow that still has one, is told to rebuild. Not
  // following a default, or having none for the flow, gives DeviceNotAvailable, as the checks
  // around this one show.
  EXPECT_EQ(device_change_error(true, eCapture),
            (HostError{std::nullopt, HostErrorKind::StreamInvalidated}));
  EXPECT_EQ(device_change_error(false, eCapture).kind, HostErrorKind::DeviceNotAvailable);
  EXPECT_EQ(device_change_error(true, eRender).kind, HostErrorKind::DeviceNotAvailable);
  win32sim::reset_core_audio();
}

TEST_F(StreamTest, AWatcherFlagSetByAFailedSignalIsReportedBeforeTheNextWait) {
  add_mic();
  // The fault is tied to the notification thread, so the Start sent from the test thread still
  // gets its signal through.
  win32sim::plan_fault({CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE, false, true,
                        std::string(noru::os_thread_name("win32sim-notify"))});
  InputStream stream = open_started(HostDevice::default_input());
  win32sim::notify_default_device_changed(eCapture, eConsole, u"{mic}");
  win32sim::clear_faults();
  // The flag is looked at before each wait; a packet gets the loop there.
  win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.1f, 0.2f}), 1));
  // The event itself was never signalled for this change, so the report can only come from the
  // flag the watcher left behind.
  ASSERT_TRUE(seen_->wait_errors(1));
  EXPECT_EQ(seen_->error_list()[0], (HostError{std::nullopt, HostErrorKind::StreamInvalidated}));
}

TEST_F(StreamTest, CreationFailuresLeaveNothingBehind) {
  add_mic();
  {
    threads_.fail_next();
    auto stream = open(HostDevice::default_input(), SampleType::F32);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, HostErrorKind::ResourceExhausted);
    EXPECT_EQ(stream.error().message.value_or("").rfind("Failed to create audio thread: ", 0), 0u);
  }
  // Checked before the next open, whose two callbacks would add to the same count. No capture
  // thread exists here, so the field is read without the mutex.
  EXPECT_EQ(seen_->dropped, 2);
  expect_released();

  // This failure leaves as an exception instead of an error result, so the cleanup checked below
  // depends on stack unwinding.
  win32sim::fail_once(CoreAudioCall::QueryPerformanceFrequency, ERROR_INVALID_PARAMETER);
  try {
    (void)open(HostDevice::default_input(), SampleType::F32);
    ADD_FAILURE() << "no fault";
  } catch (const HostFault& fault) {
    EXPECT_STREQ(fault.what(), "QueryPerformanceFrequency failed");
  }
  expect_released();

  // A type without a capture set-up never gets a thread.
  const auto before = threads_.requests().size();
  auto refused = open(HostDevice::default_input(), SampleType::I8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HostErrorKind::UnsupportedConfig);
  EXPECT_EQ(threads_.requests().size(), before);
  expect_released();
}

TEST_F(StreamTest, TeardownBeforeTheStartGateLetsTheThreadEnd) {
  add_mic();
  {
    auto stream = open(HostDevice::default_input(), SampleType::F32);
    ASSERT_TRUE(stream.has_value());
  }
  // Read without the mutex: the join in the destructor orders this after the thread's last write.
  EXPECT_EQ(seen_->dropped, 2);  // joined: the thread has ended
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").starts, 0);
  EXPECT_TRUE(seen_->error_list().empty());
  expect_released();
}

// The capture thread has gone to sleep on its events, the microphone delivering nothing.
void wait_until_capture_sleeps() {
  // The last event belongs to the most recently set up client. A failed ASSERT in here returns
  // only from this helper, not from the test that called it.
  const auto events = win32sim::client_events(u"{mic}");
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(win32sim::wait_until_waited_on(events.back(), std::chrono::seconds(10)));
}

TEST_F(StreamTest, AShutdownTheCommandEventCannotCarryWakesTheStalledThreadAnotherWay) {
  add_mic();
  {
    InputStream stream = open_started(endpoint());
    wait_until_capture_sleeps();
    // Planned only once the thread sleeps, so that it hits the teardown's first SetEvent. The
    // fault is then used up, and signalling a different event can succeed.
    win32sim::fail_once(CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE);
  }
  // Joined: the thread has ended without reporting anything.
  EXPECT_EQ(seen_->dropped, 2);
  EXPECT_TRUE(seen_->error_list().empty());
  expect_released();
}

TEST_F(StreamTest, ATeardownThatCannotWakeTheThreadLeavesItToEndAtItsNextWakeUp) {
  add_mic();
  {
    InputStream stream = open_started(HostDevice::default_input());
    wait_until_capture_sleeps();
    // Unlike a single failure, this also defeats the second way of waking the thread, so the
    // teardown must not join or it would hang.
    win32sim::fail_always(CoreAudioCall::SetEvent, ERROR_INVALID_HANDLE);
  }
  // Returned without waiting: the thread still sleeps, owning its loop state and waiting on
  // the watcher's event, which stays open; the watcher itself is unregistered.
  EXPECT_EQ(seen_->dropped, 0);
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
  // Three handles are open here and one at the end of the test; the two closed in between go with
  // the sleeping thread's loop state.
  EXPECT_EQ(win32sim::open_handles(), 3u);
  win32sim::clear_faults();
  // The next packet wakes it: it drains, reads the queued Shutdown and ends.
  win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.1f, 0.2f}), 1));
  ASSERT_TRUE(seen_->wait_dropped());
  // One packet, not none: the thread was already past its command check when Shutdown was queued,
  // so it handles the packet before it reads the command.
  EXPECT_EQ(seen_->packet_count(), 1u);
  EXPECT_TRUE(seen_->error_list().empty());
  EXPECT_EQ(win32sim::live_references("IAudioClient"), 0);
  EXPECT_EQ(win32sim::live_references("IAudioCaptureClient"), 0);
  EXPECT_EQ(win32sim::live_references("IAudioClock"), 0);
  EXPECT_EQ(win32sim::open_handles(), 1u);  // the watcher's, kept for good
}

TEST_F(StreamTest, TeardownAfterALoopErrorReportsNothingMore) {
  add_mic();
  win32sim::fail_once(CoreAudioCall::Start, E_FAIL);
  {
    InputStream stream = open_started(HostDevice::default_input());
    ASSERT_TRUE(seen_->wait_dropped());
  }
  // The single entry is the failed Start. The list is read after the stream's destructor, so a
  // report made during teardown would count as well.
  EXPECT_EQ(seen_->error_list().size(), 1u);
  expect_released();
}

TEST_F(StreamTest, AThrowingDataCallbackEndsTheThreadQuietly) {
  add_mic();
  {
    auto stream = open_input_stream(
        endpoint(), {BufferRequest::fixed(24000), 48000, 2}, SampleType::F32,
        data_callback(seen_, [](const TypedSamples&) { throw std::runtime_error("sink broke"); }),
        error_callback(seen_), threads_);
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->send_command(StreamCommand::Start).has_value());
    win32sim::queue_packet(u"{mic}", packet(bytes_of(std::vector<float>{0.1f, 0.2f}), 1));
    ASSERT_TRUE(seen_->wait_dropped());
    // The stream object is still alive, but the thread took the command receiver with it when the
    // exception ended it.
    EXPECT_FALSE(stream->send_command(StreamCommand::Stop).has_value());
  }
  // The packet counts because data_callback() records it before it runs the throwing `extra`.
  EXPECT_EQ(seen_->packet_count(), 1u);
  EXPECT_TRUE(seen_->error_list().empty());
  expect_released();
}

TEST_F(StreamTest, ADisposalFromInsideItsOwnCallbackDoesNotWaitForItself) {
  add_mic();
  std::optional<InputStream> holder;
  std::mutex holder_mutex;
  {
    // Held until the stream is in `holder` and Start has been sent. The callback takes the same
    // mutex, so it cannot reset `holder` while this block is still using it.
    std::lock_guard<std::mutex> lock(holder_mutex);
    auto stream =
        open_input_stream(endpoint(), {BufferRequest::fixed(24000), 48000, 2}, SampleType::F32,
                          data_callback(seen_,
                                        [&](const TypedSamples&) {
                                          std::lock_guard<std::mutex> l(holder_mutex);
                                          // Runs the stream's destructor on the capture thread
                                          // itself, where a join would wait forever. For the
                                          // second packet `holder` is already empty and this does
                                          // nothing.
                                          holder.reset();
                                        }),
                          error_callback(seen_), threads_);
    ASSERT_TRUE(stream.has_value());
    holder.emplace(std::move(*stream));
    ASSERT_TRUE(holder->send_command(StreamCommand::Start).has_value());
  }
  const auto samples = bytes_of(std::vector<float>{0.1f, 0.2f});
  win32sim::queue_packet(u"{mic}", packet(samples, 1));
  win32sim::queue_packet(u"{mic}", packet(samples, 1));
  // The callback refers to `holder` and `holder_mutex` by reference, so the thread must have
  // dropped it before these locals go out of scope.
  ASSERT_TRUE(seen_->wait_dropped());
  // The drain in progress finishes; then the thread reads Shutdown and ends by itself.
  EXPECT_EQ(seen_->packet_count(), 2u);
  EXPECT_TRUE(seen_->error_list().empty());
  std::lock_guard<std::mutex> lock(holder_mutex);
  EXPECT_FALSE(holder.has_value());
}

}  // namespace
}  // namespace zalto::audiohost
