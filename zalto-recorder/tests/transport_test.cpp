/*
 * Checks the path of a sample from the device callback to the delivery side: conversion to float,
 * channel selection, the ring, and draining in whole frames. Session joins a producer callback and
 * a drain over one ring and one CaptureShared, so a test feeds blocks, reads them back and
 * compares the counters. DrainFixture leaves the callback out and writes the ring directly, which
 * allows partial frames. Except in the last test, both ends run on the test's own thread.
 */
#include "capture/transport/transport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/engine/channel.h"
#include "core/clock/fake_clock.h"

namespace zalto::recorder {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Mode = ChannelSelection::Mode;

// One sample's bytes in its container, for the table below.
template <class T>
std::vector<std::byte> bytes_of(T value) {
  std::vector<std::byte> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// Signed samples are divided by half their range; unsigned ones are first shifted down by it, so
// U8 255 gives (255 - 128) / 128 = 0.9921875. The largest I32, 2147483647, has no exact float and
// rounds to 2^31, which makes the result 1. The 24-bit cases sit in four-byte containers.
TEST(ConvertSamples, EachEncodingMapsExactly) {
  const struct {
    const char* name;
    SampleEncoding encoding;
    std::vector<std::byte> sample;
    float want;
  } cases[] = {
      {"U8 0", SampleEncoding::U8, bytes_of<std::uint8_t>(0), -1.0f},
      {"U8 255", SampleEncoding::U8, bytes_of<std::uint8_t>(255), 0.9921875f},
      {"U8 128", SampleEncoding::U8, bytes_of<std::uint8_t>(128), 0.0f},
      {"I8 -128", SampleEncoding::I8, bytes_of<std::int8_t>(-128), -1.0f},
      {"U16 65535", SampleEncoding::U16, bytes_of<std::uint16_t>(65535), 0.999969482421875f},
      {"I16 -32768", SampleEncoding::I16, bytes_of<std::int16_t>(-32768), -1.0f},
      {"I16 16384", SampleEncoding::I16, bytes_of<std::int16_t>(16384), 0.5f},
      {"U24 0", SampleEncoding::U24, bytes_of<std::uint32_t>(0), -1.0f},
      {"U24 max", SampleEncoding::U24, bytes_of<std::uint32_t>(0xFFFFFF), 8388607 * 0x1p-23f},
      {"I24 min", SampleEncoding::I24, bytes_of<std::int32_t>(-8388608), -1.0f},
      {"U32 0", SampleEncoding::U32, bytes_of<std::uint32_t>(0), -1.0f},
      {"I32 max rounds up to 1", SampleEncoding::I32,
       bytes_of(std::numeric_limits<std::int32_t>::max()), 1.0f},
      {"U64 0", SampleEncoding::U64, bytes_of<std::uint64_t>(0), -1.0f},
      {"I64 max rounds up to 1", SampleEncoding::I64,
       bytes_of(std::numeric_limits<std::int64_t>::max()), 1.0f},
      {"F32 not clipped", SampleEncoding::F32, bytes_of(2.5f), 2.5f},
      {"F64 to the nearest f32", SampleEncoding::F64, bytes_of(1.0 / 3.0),
       static_cast<float>(1.0 / 3.0)},
      {"F64 not clipped", SampleEncoding::F64, bytes_of(-4.0), -4.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float got = 7.0f;
    convert_samples(c.encoding, c.sample.data(), 1, &got);
    EXPECT_EQ(got, c.want);
  }
  // NaN stays out of the table because it compares unequal to itself, so EXPECT_EQ would fail.
  float nan = std::numeric_limits<float>::quiet_NaN(), got = 0;
  convert_samples(SampleEncoding::F32, &nan, 1, &got);
  EXPECT_TRUE(std::isnan(got));
}

TEST(ConvertSamples, LongRunsMatchSampleBySample) {
  // 19 is no multiple of 4, 8 or 16, so a loop that converts in such groups must also handle a
  // remainder.
  std::vector<std::int16_t> src(19);
  // The unsigned arithmetic wraps for small i and the cast brings the negative value back: i = 0
  // gives -16000, i = 18 gives 15014.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::int16_t>(i * 1723 - 16000);
  std::vector<float> got(src.size());
  convert_samples(SampleEncoding::I16, src.data(), src.size(), got.data());
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(got[i], src[i] * 0x1p-15f) << i;
}

// A session's shared record, a ring and the producer callback over them.
struct Session {
  // The optionals are filled in the body because they need the two ends that make_ring() returns.
  // The drain's frame size comes from slots_per_frame(), not the channel count, since averaging or
  // picking a channel leaves one slot per frame.
  explicit Session(ChannelSelection selection, std::uint16_t channels, std::size_t capacity)
      : shared(std::make_shared<CaptureShared>(clock, make_channel<DeviceCommand>().first,
                                               clock.now())) {
    auto [producer, consumer] = make_ring(capacity);
    callback.emplace(selection, std::move(producer), shared, channels);
    drain.emplace(
        RingDrain{std::move(consumer), slots_per_frame(selection, channels), capacity, shared});
  }
  void feed(const std::vector<float>& samples) {
    (*callback)(InputSamples{SampleEncoding::F32, samples.data(), samples.size()});
  }
  std::vector<float> read_all() {
    struct Keep : RingInput {
      void take(std::span<const float> s, bool) override {
        got.insert(got.end(), s.begin(), s.end());
      }
      std::vector<float> got;
    } keep;
    // Zero means that no whole frame is left. A wrapped region reaches take() in two parts, which
    // are appended in order.
    while (drain_ring(*drain, false, drain->cap, keep) > 0) {
    }
    return keep.got;
  }

  noru::FakeClock clock;
  std::shared_ptr<CaptureShared> shared;
  std::optional<InputDataCallback> callback;
  std::optional<RingDrain> drain;
};

// An average is the frame's sum over its channel count: (0.5 - 0.5) / 2 = 0 and (1 + 0) / 2 = 0.5.
// Channels count from 0, so channel 1 is each frame's second sample.
TEST(InputDataCallback, ChannelSelectionShapesEachFrame) {
  const struct {
    const char* name;
    ChannelSelection selection;
    std::uint16_t channels;
    std::vector<float> block;
    std::vector<float> want;
  } cases[] = {
      {"all", {Mode::All, 0}, 2, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"average of opposites", {Mode::Average, 0}, 2, {0.5f, -0.5f, 1.0f, 0.0f}, {0.0f, 0.5f}},
      {"average of three", {Mode::Average, 0}, 3, {0.25f, 0.25f, 0.25f}, {0.25f}},
      {"channel 1", {Mode::Channel, 1}, 2, {0.1f, 0.2f, 0.3f, 0.4f}, {0.2f, 0.4f}},
      {"mono average", {Mode::Average, 0}, 1, {0.1f, -0.7f}, {0.1f, -0.7f}},
      {"mono channel 0", {Mode::Channel, 0}, 1, {0.1f, -0.7f}, {0.1f, -0.7f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.selection, c.channels, 64);
    s.feed(c.block);
    EXPECT_EQ(s.read_all(), c.want);
  }
}

TEST(InputDataCallback, KeepsTheOldestFramesThatFitAndCountsTheRest) {
  // 100 slots hold 50 stereo frames; the block has 80, so 30 are lost. Each sample equals its
  // index, which shows that the first 100 were kept.
  Session s({Mode::All, 0}, 2, 100);
  std::vector<float> block(160);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  s.feed(block);
  EXPECT_EQ(s.read_all(), std::vector<float>(block.begin(), block.begin() + 100));
  EXPECT_EQ(s.shared->dropped_frames.load(), 30u);
  EXPECT_EQ(s.shared->callback_count.load(), 1u);

  s.feed(std::vector<float>(202, 1.0f));  // 101 frames, 50 fit
  s.feed(std::vector<float>(4, 1.0f));    // a full ring: both frames lost
  // Losses add up in frames, not samples. The last callback stored nothing but still raises
  // callback_count.
  EXPECT_EQ(s.shared->dropped_frames.load(), 30u + 51u + 2u);
  EXPECT_EQ(s.shared->callback_count.load(), 3u);
}

TEST(InputDataCallback, IgnoresATrailingPartialFrame) {
  Session s({Mode::All, 0}, 2, 64);
  std::vector<std::int16_t> block = {1, 2, 3, 4, 5, 6, 7};
  (*s.callback)(InputSamples{SampleEncoding::I16, block.data(), block.size()});
  EXPECT_EQ(s.read_all().size(), 6u);
  EXPECT_EQ(s.shared->dropped_frames.load(), 0u);
  EXPECT_EQ(s.shared->callback_count.load(), 1u);

  s.feed({0.5f});  // less than one frame: not audio arriving
  EXPECT_EQ(s.shared->callback_count.load(), 1u);
  EXPECT_TRUE(s.read_all().empty());
}

TEST(InputDataCallback, StopsWritingAfterTheStopPoint) {
  Session s({Mode::All, 0}, 1, 64);
  // The block that finds the request set is still written in full, and the stop point comes after
  // it. Later blocks raise callback_count but do not count as dropped.
  s.shared->stop_requested = true;
  s.feed({0.1f, 0.2f});
  EXPECT_TRUE(s.shared->stop_point_reached.load());
  s.feed({0.3f});  // room enough, but past the stop point
  EXPECT_EQ(s.read_all(), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(s.shared->callback_count.load(), 2u);
  EXPECT_EQ(s.shared->dropped_frames.load(), 0u);

  s.shared->stop_requested = false;
  s.shared->stop_point_reached = false;
  s.feed({0.4f});
  EXPECT_EQ(s.read_all(), (std::vector<float>{0.4f}));
  EXPECT_FALSE(s.shared->stop_point_reached.load());
}

TEST(InputDataCallback, EmptyBlockStillMarksTheStopPoint) {
  Session s({Mode::All, 0}, 2, 64);
  // A device that calls back without frames must still let a stop finish. FakeStream::pulse()
  // sends such a block.
  s.shared->stop_requested = true;
  s.feed({});
  EXPECT_TRUE(s.shared->stop_point_reached.load());
  EXPECT_EQ(s.shared->callback_count.load(), 0u);
}

TEST(StreamErrorCallback, CountsOverrunsOnceAudioFlowsAndForwardsTheRest) {
  Session s({Mode::All, 0}, 1, 64);
  std::vector<RecorderBackendError> forwarded;
  // Both callbacks share s.shared, which is how the error side learns that audio has begun: the
  // same overrun report counts only after the feed.
  StreamErrorCallback on_error(
      [&](RecorderBackendError e) {
        forwarded.push_back(std::move(e));
        return true;
      },
      s.shared);
  on_error({"A buffer overrun or underrun occurred", RecorderBackendErrorKind::Xrun});
  EXPECT_EQ(s.shared->xrun_count.load(), 0u);  // before the first audio
  s.feed({0.1f});
  on_error({"A buffer overrun or underrun occurred", RecorderBackendErrorKind::Xrun});
  // This kind is neither counted nor forwarded.
  on_error({"Real-time scheduling was refused", RecorderBackendErrorKind::RealtimeDenied});
  EXPECT_EQ(s.shared->xrun_count.load(), 1u);
  EXPECT_TRUE(forwarded.empty());

  on_error({"gone", RecorderBackendErrorKind::StreamInvalidated});
  EXPECT_THAT(forwarded, ElementsAre(RecorderBackendError{
                             "gone", RecorderBackendErrorKind::StreamInvalidated}));
}

// Keeps each take() call apart to show where a region was split, and copies the samples because
// later writes reuse the ring's storage.
struct Pieces : RingInput {
  void take(std::span<const float> s, bool discard) override {
    pieces.emplace_back(s.begin(), s.end());
    discards.push_back(discard);
  }
  std::vector<std::vector<float>> pieces;
  std::vector<bool> discards;
};

// Writes `samples` through the raw producer end.
void put(RingProducer& producer, const std::vector<float>& samples) {
  ASSERT_GE(producer.free_slots(), samples.size());
  // The region has a second part where the storage wraps. publish() must follow both copies, since
  // it lets the consumer read the slots.
  auto region = producer.write_region(samples.size());
  ASSERT_TRUE(region);
  std::copy_n(samples.begin(), region->first.size(), region->first.begin());
  std::copy(samples.begin() + static_cast<long>(region->first.size()), samples.end(),
            region->second.begin());
  producer.publish(samples.size());
}

struct DrainFixture {
  explicit DrainFixture(std::size_t capacity, std::size_t slots, std::size_t cap) {
    auto [p, c] = make_ring(capacity);
    producer.emplace(std::move(p));
    drain.emplace(RingDrain{std::move(c), slots, cap, shared});
  }
  noru::FakeClock clock;
  std::shared_ptr<CaptureShared> shared =
      std::make_shared<CaptureShared>(clock, make_channel<DeviceCommand>().first, clock.now());
  std::optional<RingProducer> producer;
  std::optional<RingDrain> drain;
  Pieces input;
};

TEST(DrainRing, TakesWholeFramesOnly) {
  DrainFixture f(16, 2, 16);
  // Five samples at two per frame: four are taken and the fifth waits for its other half. The
  // return value counts samples.
  put(*f.producer, {1, 2, 3, 4, 5});
  EXPECT_EQ(drain_ring(*f.drain, true, 16, f.input), 4u);
  EXPECT_THAT(f.input.pieces, ElementsAre(ElementsAre(1, 2, 3, 4)));
  EXPECT_THAT(f.input.discards, ElementsAre(true));
  EXPECT_EQ(f.drain->consumer.ready_slots(), 1u);

  EXPECT_EQ(drain_ring(*f.drain, false, 16, f.input), 0u);  // one sample is half a frame
  EXPECT_EQ(f.input.pieces.size(), 1u);
  // The heartbeat rises on each call, even one that takes nothing.
  EXPECT_EQ(f.shared->delivery_heartbeat.load(), 2u);
}

TEST(DrainRing, TakesNoMoreThanTheLimitOrTheCap) {
  DrainFixture f(16, 1, 3);
  put(*f.producer, {1, 2, 3, 4, 5, 6});
  // The cap of 3 beats the limit of 10, then the limit of 2 beats the cap.
  EXPECT_EQ(drain_ring(*f.drain, false, 10, f.input), 3u);
  EXPECT_EQ(drain_ring(*f.drain, false, 2, f.input), 2u);
  EXPECT_THAT(f.input.pieces, ElementsAre(ElementsAre(1, 2, 3), ElementsAre(4, 5)));
}

TEST(DrainRing, HandsAWrappingRegionOverInTwoPieces) {
  DrainFixture f(8, 2, 8);
  // Writing and draining six zeros moves both ends to slot 6 of 8, so the next write has to wrap.
  put(*f.producer, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(drain_ring(*f.drain, false, 8, f.input), 6u);
  f.input.pieces.clear();
  put(*f.producer, {1, 2, 3, 4, 5, 6});  // 2 at the end of the storage, 4 at its start
  EXPECT_EQ(drain_ring(*f.drain, false, 8, f.input), 6u);
  EXPECT_THAT(f.input.pieces, ElementsAre(ElementsAre(1, 2), ElementsAre(3, 4, 5, 6)));
}

TEST(DrainRing, BatchIsAboutFiftyMillisecondsOfDeviceAudio) {
  // 48000 / 20 = 2400 frames of two slots give 4800. At 19 Hz a twentieth of a second is less than
  // one frame, so the batch is raised to one frame of three slots.
  EXPECT_EQ(drain_batch(48000, 2), 4800u);
  EXPECT_EQ(drain_batch(44100, 1), 2205u);
  EXPECT_EQ(drain_batch(19, 3), 3u);
}

TEST(CaptureRing, HoldsTwoSecondsAndStartsEmpty) {
  auto [producer, consumer] = make_capture_ring(48000, 2);
  // 48000 frames x 2 channels x 2 seconds = 192000 slots, all usable at once. A region one slot
  // too large is refused, not shortened.
  EXPECT_EQ(producer.capacity(), 192000u);
  EXPECT_EQ(producer.free_slots(), 192000u);
  EXPECT_EQ(consumer.ready_slots(), 0u);
  EXPECT_FALSE(producer.write_region(192001));
  EXPECT_TRUE(producer.write_region(192000));
}

TEST(CaptureRing, EachEndSeesTheOtherGo) {
  auto [producer, consumer] = make_ring(4);
  // Moving the producer into a block-local object ends it at the closing brace; the moved-from
  // variable does not count as a live end.
  put(producer, {1, 2});
  { RingProducer gone = std::move(producer); }
  EXPECT_TRUE(consumer.is_producer_abandoned());
  ASSERT_EQ(consumer.ready_slots(), 2u);  // the storage outlives the producer
  EXPECT_THAT(consumer.read_region(2)->first, ElementsAre(1, 2));

  auto [p2, c2] = make_ring(4);
  { RingConsumer gone = std::move(c2); }
  EXPECT_TRUE(p2.is_consumer_abandoned());
}

// The producer on its own thread against a consumer draining as fast as it can: every
// sample arrives once, in order, or is counted as dropped (run under ThreadSanitizer too).
TEST(CaptureRing, ProducerAndConsumerOnTwoThreads) {
  Session s({Mode::All, 0}, 1, 256);
  constexpr std::size_t kBlocks = 2000, kBlock = 48;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<float> block(kBlock);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<float>(b * kBlock + i);
      s.feed(block);
    }
    done.store(true, std::memory_order_release);
  });
  struct Check : RingInput {
    void take(std::span<const float> piece, bool) override {
      for (float v : piece) {
        // Dropped frames leave gaps, so values must rise but need not be consecutive. All are
        // integers below 96000, which a float holds exactly.
        ordered = ordered && v > last;
        last = v;
        ++count;
      }
    }
    float last = -1;
    std::size_t count = 0;
    bool ordered = true;
  } check;
  for (;;) {
    // Read before the drain, not after: once it is true, the acquire makes all the producer's
    // writes visible, so the drain below empties the ring for good. Read afterwards, it could miss
    // blocks fed between the last empty drain and the store.
    const bool finished = done.load(std::memory_order_acquire);
    while (drain_ring(*s.drain, false, 64, check) > 0) {
    }
    if (finished) break;
  }
  producer.join();
  EXPECT_TRUE(check.ordered);
  // With one channel a frame is one sample, so the two counts can be added.
  EXPECT_EQ(check.count + s.shared->dropped_frames.load(), kBlocks * kBlock);
}

}  // namespace
}  // namespace zalto::recorder
