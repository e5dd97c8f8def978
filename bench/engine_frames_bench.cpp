// Worker protocol frames of 10 s of audio (160,000 samples) next to memcpy of the same bytes,
// in one run: the encoder builds the frame in one allocation and copies the samples once; the
// reader zero-fills each section at its declared size, fills it and turns the bytes into
// samples. Both sides are checked against the reference bytes before they are timed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine_supervisor/protocol/frames.h"

namespace {

namespace protocol = noru::engine_supervisor::protocol;

constexpr std::size_t kSamples = 160'000;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_frames_bench: %s\n", what);
    std::exit(1);
  }
}

class Memory final : public protocol::ByteSource {
 public:
  explicit Memory(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  noru::Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<float> samples(kSamples);
  {
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float& s : samples) s = d(rng);
  }
  const protocol::Request feed{protocol::Request::Feed{}};

  // The reference bytes: the layout written out by hand.
  std::vector<std::uint8_t> reference(4 + 6 + 4 + samples.size() * 4);
  {
    const std::uint32_t json = 6, pcm = static_cast<std::uint32_t>(samples.size() * 4);
    std::memcpy(reference.data(), &json, 4);
    std::memcpy(reference.data() + 4, "\"Feed\"", 6);
    std::memcpy(reference.data() + 10, &pcm, 4);
    std::memcpy(reference.data() + 14, samples.data(), pcm);
  }
  auto encoded = protocol::encode_request_frame(feed, samples);
  require(encoded.has_value() && encoded->size() == reference.size() &&
              std::memcmp(encoded->data(), reference.data(), reference.size()) == 0,
          "encoded frame differs from the reference bytes");
  {
    Memory in(reference);
    auto read = protocol::read_request_frame(in);
    require(read.has_value() && read->has_value() && (*read)->samples == samples,
            "decoded samples differ");
  }

  const auto bytes = static_cast<std::int64_t>(reference.size());
  benchmark::RegisterBenchmark("encode/ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto frame = protocol::encode_request_frame(feed, samples);
      benchmark::DoNotOptimize(frame->data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  std::vector<std::uint8_t> target(reference.size());
  benchmark::RegisterBenchmark("encode/memcpy", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(target.data(), reference.data(), reference.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  benchmark::RegisterBenchmark("decode/ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      Memory in(reference);
      auto frame = protocol::read_request_frame(in);
      benchmark::DoNotOptimize((*frame)->samples.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  });

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\nthroughput over memcpy of the same bytes:\n");
  reporter.speed_up("encode/160000 samples vs memcpy", {"encode/ours"}, {"encode/memcpy"},
                    "goal >= 0.5");
  reporter.speed_up("decode/160000 samples vs memcpy", {"decode/ours"}, {"encode/memcpy"},
                    "reported");
  benchmark::Shutdown();
  return 0;
}
