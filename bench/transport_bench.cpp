// The capture producer callback converting each of the twelve encodings into the ring, next to
// memcpy of the same input bytes, and next to memcpy of the f32 bytes it writes (the bound for
// the narrow encodings, which write four bytes per sample whatever they read). One block is
// 50 ms of 48 kHz stereo, as a capture packet brings it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "capture/engine/channel.h"
#include "capture/transport/transport.h"
#include "core/clock/fake_clock.h"

namespace {

using namespace zalto::recorder;

constexpr std::uint16_t kChannels = 2;
// Counts single samples, not frames: 2400 frames of two channels make 4800.
constexpr std::size_t kSamples = 2400 * kChannels;

// Indexed by the numeric value of SampleEncoding, so the order here must follow the enum. The
// names also form the benchmark names looked up after the run.
constexpr const char* kNames[] = {"U8",  "I8",  "U16", "I16", "U24", "I24",
                                  "U32", "I32", "U64", "I64", "F32", "F64"};

// Random samples of the encoding, in its container.
std::vector<std::byte> block_of(SampleEncoding encoding) {
  // The fixed copies of 4 and 8 bytes below rely on this size being the same for those encodings;
  // a smaller one would let the last sample write past the block.
  const std::size_t bytes = sample_bytes(encoding);
  std::vector<std::byte> block(kSamples * bytes);
  std::mt19937_64 rng(11);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const std::uint64_t r = rng();
    std::byte* at = block.data() + i * bytes;
    switch (encoding) {
      // The mask leaves 0 to 16777215 in the low three bytes and zero in the top one.
      case SampleEncoding::U24: {
        const std::uint32_t v = static_cast<std::uint32_t>(r & 0xFFFFFF);
        std::memcpy(at, &v, 4);
        break;
      }
      // Shifts the 24 random bits to -8388608 to 8388607, stored sign-extended in four bytes.
      case SampleEncoding::I24: {
        const std::int32_t v = static_cast<std::int32_t>(r & 0xFFFFFF) - 8388608;
        std::memcpy(at, &v, 4);
        break;
      }
      // Scales a random 32-bit integer to -1 to 1. Raw random bits could form NaN or infinity, and
      // a NaN would fail the equality check in main even when converted correctly.
      case SampleEncoding::F32: {
        const float v = static_cast<float>(static_cast<std::int32_t>(r)) * 0x1p-31f;
        std::memcpy(at, &v, 4);
        break;
      }
      case SampleEncoding::F64: {
        const double v = static_cast<double>(static_cast<std::int64_t>(r)) * 0x1p-63;
        std::memcpy(at, &v, 8);
        break;
      }
      // Any bit pattern is a valid integer of these widths, so the first bytes of the random
      // number serve as they are.
      default: std::memcpy(at, &r, bytes);
    }
  }
  return block;
}

// A session record, the ring and the producer; the ring is emptied after every block without
// being read, so each call has room for the whole block.
struct Producer {
  // The initializer of shared uses clock, so clock has to stay declared before it: members are
  // initialized in declaration order.
  explicit Producer(ChannelSelection selection = {})
      : shared(std::make_shared<CaptureShared>(clock, make_channel<DeviceCommand>().first,
                                               clock.now())) {
    // The ring's producer end moves into the callback and its consumer end stays here. Both
    // members are optional because they can only be built once the ring exists.
    auto [p, c] = make_capture_ring(48000, slots_per_frame(selection, kChannels));
    consumer.emplace(std::move(c));
    callback.emplace(selection, std::move(p), shared, kChannels);
  }
  void run(const InputSamples& block) {
    (*callback)(block);
    // Frees whatever the block filled. Without this the ring would run full after some blocks and
    // later calls would drop frames. The release is part of the measured time.
    consumer->release(consumer->ready_slots());
  }
  noru::FakeClock clock;
  std::shared_ptr<CaptureShared> shared;
  std::optional<RingConsumer> consumer;
  std::optional<InputDataCallback> callback;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<std::byte>> blocks;
  // Filled completely before anything is registered: the benchmarks keep pointers to the elements,
  // which a later push_back could invalidate.
  for (int e = 0; e < 12; ++e) blocks.push_back(block_of(static_cast<SampleEncoding>(e)));
  // Eight bytes per sample is the widest container, so a block of any encoding fits.
  std::vector<std::byte> copy_target(kSamples * 8);
  // All, Average and Channel 1: the three shapes a frame can take in the ring.
  constexpr const char* kModes[] = {"ours", "average", "channel"};
  // Same order as kModes, since one index picks both the name and the producer. The twelve
  // encodings share these three producers.
  Producer producers[] = {Producer(), Producer({ChannelSelection::Mode::Average, 0}),
                          Producer({ChannelSelection::Mode::Channel, 1})};

  for (int e = 0; e < 12; ++e) {
    const auto encoding = static_cast<SampleEncoding>(e);
    const std::vector<std::byte>* block = &blocks[static_cast<std::size_t>(e)];
    // Check the converted samples against the one-sample conversion before timing.
    std::vector<float> whole(kSamples);
    convert_samples(encoding, block->data(), kSamples, whole.data());
    // A step of 97 tests 50 of the 4800 samples. Being odd, it reaches every position within
    // groups of 4, 8 or 16, where a conversion working on several samples at once could go wrong.
    for (std::size_t i = 0; i < kSamples; i += 97) {
      float one = 0;
      convert_samples(encoding, block->data() + i * sample_bytes(encoding), 1, &one);
      // Compared exactly, without tolerance: a sample must convert to the same float whether alone
      // or within a block.
      if (one != whole[i]) {
        std::printf("%s: sample %zu converts differently alone\n", kNames[e], i);
        return 1;
      }
    }
    for (int m = 0; m < 3; ++m) {
      // A pointer copied into the lambda, because the benchmark runs after this loop and its
      // variables are gone.
      Producer* producer = &producers[m];
      benchmark::RegisterBenchmark(
          fmt::format("producer/{}/{}", kNames[e], kModes[m]).c_str(),
          [producer, block, encoding](benchmark::State& state) {
            const InputSamples samples{encoding, block->data(), kSamples};
            for (auto _ : state) producer->run(samples);
            // Counts the bytes read, not the floats written, so the figure is in the same terms as
            // the memcpy of this block.
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block->size()));
          });
    }
    benchmark::RegisterBenchmark(
        fmt::format("producer/{}/memcpy", kNames[e]).c_str(),
        [&copy_target, block](benchmark::State& state) {
          for (auto _ : state) {
            std::memcpy(copy_target.data(), block->data(), block->size());
            // Makes the compiler treat the copied bytes as used, so it cannot drop the memcpy.
            benchmark::ClobberMemory();
          }
          state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block->size()));
        });
  }
  benchmark::RegisterBenchmark(
      "producer/f32_out/memcpy", [&copy_target, &blocks](benchmark::State& state) {
        // The F32 block is as large as what a whole block of any encoding becomes in the ring:
        // 4800 samples of four bytes, 19200 bytes.
        const std::vector<std::byte>& f32 = blocks[static_cast<std::size_t>(SampleEncoding::F32)];
        for (auto _ : state) {
          std::memcpy(copy_target.data(), f32.data(), f32.size());
          benchmark::ClobberMemory();
        }
      });

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\nproducer throughput over memcpy of the same bytes (50 ms of 48 kHz stereo):\n");
  for (const char* name : kNames) {
    // These names must match the registered ones exactly; "ours" is the mode that keeps all
    // channels.
    reporter.speed_up(fmt::format("producer {} into the ring vs memcpy", name),
                      {fmt::format("producer/{}/ours", name)},
                      {fmt::format("producer/{}/memcpy", name)}, "goal >= 0.3");
  }
  for (const char* mode : {"average", "channel"}) {
    std::printf("\nthe same, %s of the two channels:\n",
                mode[0] == 'a' ? "the average" : "channel 1");
    for (const char* name : kNames) {
      reporter.speed_up(fmt::format("producer {} {} vs memcpy", name, mode),
                        {fmt::format("producer/{}/{}", name, mode)},
                        {fmt::format("producer/{}/memcpy", name)}, "goal >= 0.3");
    }
  }
  // For U8 the callback reads 4800 bytes but writes 19200, so a copy of its input alone is a much
  // harder measure.
  std::printf("\nproducer throughput over memcpy of the f32 bytes it writes:\n");
  for (const char* name : kNames) {
    reporter.speed_up(fmt::format("producer {} into the ring vs memcpy of its output", name),
                      {fmt::format("producer/{}/ours", name)}, {"producer/f32_out/memcpy"},
                      "for reference");
  }
  // The counters gather over all runs, so this comes last. A dropped frame means less work was
  // timed than a block holds, and the exit code then marks the printed table as invalid.
  if (std::any_of(std::begin(producers), std::end(producers),
                  [](const Producer& p) { return p.shared->dropped_frames.load() != 0; })) {
    std::printf("the ring dropped frames: the timing is not of whole blocks\n");
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
