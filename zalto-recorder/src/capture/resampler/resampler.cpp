/*
 * Turns captured interleaved frames into fixed-size chunks for a ChunkConsumer, changing the
 * sample rate on the way when the two rates differ. push_input gathers samples into the input
 * block, process_block runs each full block through the converter, and append_to_chunk cuts the
 * result into chunks; with equal rates the samples go straight to append_to_chunk. At the end of a
 * recording flush_tail has to run before emit_last_chunk, because the tail passes through the same
 * chunk buffer, and reset then clears the state for the next recording.
 */
#include "capture/resampler/resampler.h"

#include <algorithm>
#include <utility>

#include "core/error/error.h"
#include "core/log/log.h"

namespace zalto::recorder {
namespace {

constexpr std::uint64_t kMinSilentRuns = 8;

// Silent input blocks that push a recording's tail out: eight for the usual rates. A transform
// block longer than that (rates with a small common divisor, 48 kHz to 16,001 Hz say) needs
// silence to complete the block it is in and one more half block for the delay.
std::uint64_t silent_runs_for(std::uint32_t device_rate, std::uint32_t delivery_rate) {
  const std::uint64_t n_in = fft_block_sizes(device_rate, delivery_rate).n_in;
  const std::uint64_t block = Resampler::kBlockFrames;
  // The quotient is one and a half transform blocks counted in 1024-frame runs, rounded up. An
  // n_in of 48000 gives ceil(144000 / 2048) = 71, plus one makes 72 runs; the minimum of eight
  // decides up to an n_in of 4778.
  return std::max(kMinSilentRuns, (3 * n_in + 2 * block - 1) / (2 * block) + 1);
}

noru::Error resampler_error(const noru::Error& converter_error) {
  return noru::Error{converter_error.kind,
                     fmt::format("resampler error: {}", converter_error.message)};
}

}  // namespace

noru::Result<Resampler> Resampler::create(std::uint32_t device_rate, std::uint32_t delivery_rate,
                                          std::size_t slots_per_frame, std::size_t frames_per_chunk,
                                          ConverterDesigns* designs) {
  // With a zero-length chunk append_to_chunk would loop forever, as it could never take a sample.
  if (frames_per_chunk == 0) noru::log::fatal("zalto_recorder", "chunk size must be non-zero");
  if (slots_per_frame == 0)
    return noru::fail(noru::ErrorKind::InvalidInput, "no channels to convert");
  std::unique_ptr<Converter> converter;
  if (device_rate != delivery_rate) {
    converter =
        NORU_TRY(designs ? make_fft_converter(*designs, device_rate, delivery_rate, slots_per_frame)
                         : make_fft_converter(device_rate, delivery_rate, slots_per_frame));
  }
  return Resampler(std::move(converter), device_rate, delivery_rate, slots_per_frame,
                   frames_per_chunk);
}

Resampler Resampler::with_converter(std::unique_ptr<Converter> converter, std::uint32_t device_rate,
                                    std::uint32_t delivery_rate, std::size_t slots_per_frame,
                                    std::size_t frames_per_chunk) {
  if (frames_per_chunk == 0) noru::log::fatal("zalto_recorder", "chunk size must be non-zero");
  return Resampler(std::move(converter), device_rate, delivery_rate, slots_per_frame,
                   frames_per_chunk);
}

// output_ is sized from the converter parameter, so it must stay declared before converter_, whose
// initialisation moves that parameter away; in the other order output_ would be empty.
Resampler::Resampler(std::unique_ptr<Converter> converter, std::uint32_t device_rate,
                     std::uint32_t delivery_rate, std::size_t slots_per_frame,
                     std::size_t frames_per_chunk)
    : block_(kBlockFrames * slots_per_frame, 0.0f),
      output_(converter ? converter->max_output_frames() * slots_per_frame : 0, 0.0f),
      chunk_(frames_per_chunk * slots_per_frame, 0.0f),
      converter_(std::move(converter)),
      slots_(slots_per_frame),
      frames_per_chunk_(frames_per_chunk),
      device_rate_(device_rate),
      delivery_rate_(delivery_rate) {}

noru::Status Resampler::push_input(std::span<const float> samples, ChunkConsumer& sink) {
  if (!converter_) {
    append_to_chunk(samples.data(), samples.size(), sink);
    return {};
  }
  fed_ += samples.size() / slots_;
  const float* next = samples.data();
  std::size_t left = samples.size();
  while (left > 0) {
    const std::size_t take = std::min(left, block_.size() - block_fill_);
    std::copy_n(next, take, block_.data() + block_fill_);
    block_fill_ += take;
    next += take;
    left -= take;
    // A partial block waits for the next call or for flush_tail: 1500 frames into an empty block
    // convert 1024 and keep 476. A full block is converted at once, so take is never 0.
    if (block_fill_ < block_.size()) break;
    auto done = process_block();
    if (!done) return tl::unexpected(resampler_error(done.error()));
    produced_ += done->frames_produced;
    emit_output(done->frames_produced, sink);
  }
  return {};
}

noru::Result<BlockResult> Resampler::process_block() {
  const std::size_t frames = block_fill_ / slots_;
  // Emptied before the conversion, so a block that fails is dropped rather than converted again.
  // Old samples stay in block_; the frame count tells the converter where the audio ends.
  block_fill_ = 0;
  const auto produced = NORU_TRY(converter_->process(block_, frames, output_));
  return BlockResult{frames, produced};
}

void Resampler::emit_output(std::size_t frames, ChunkConsumer& sink) {
  append_to_chunk(output_.data(), frames * slots_, sink);
}

noru::Status Resampler::flush_tail(ChunkConsumer& sink) {
  if (!converter_ || fed_ == 0) return {};
  // Multiplying first keeps the precision: 1000 frames from 48000 to 44100 Hz give 918, plus the
  // delay. Silent runs do not add to fed_, so this target stays fixed.
  const std::uint64_t expected = fed_ * delivery_rate_ / device_rate_ + converter_->delay_frames();
  auto run = [&]() -> noru::Status {
    auto done = process_block();
    if (!done) return tl::unexpected(resampler_error(done.error()));
    // The subtraction is unsigned, hence the guard. Output beyond the target is discarded, so
    // padding does not lengthen the recording.
    const std::uint64_t wanted = expected > produced_ ? expected - produced_ : 0;
    const std::size_t emit =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, done->frames_produced));
    emit_output(emit, sink);
    produced_ += emit;
    return {};
  };
  if (block_fill_ > 0) NORU_TRY(run());
  const std::uint64_t runs = silent_runs_for(device_rate_, delivery_rate_);
  for (std::uint64_t i = 0; i < runs && produced_ < expected; ++i) {
    NORU_TRY(run());
  }
  if (produced_ < expected)
    return noru::fail(noru::ErrorKind::Internal,
                      "resampler tail incomplete: {} of {} frames emerged", produced_, expected);
  return {};
}

void Resampler::emit_last_chunk(ChunkConsumer& sink) {
  if (chunk_fill_ == 0) return;
  // The buffer is reused, so samples of an earlier chunk would otherwise follow the last audio.
  std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(chunk_fill_), chunk_.end(), 0.0f);
  const std::size_t frames = chunk_fill_ / slots_;
  chunk_fill_ = 0;
  sink.on_chunk(chunk_, frames);
}

// A partly filled chunk is discarded here, not delivered.
void Resampler::reset() {
  if (converter_) converter_->reset();
  block_fill_ = 0;
  chunk_fill_ = 0;
  fed_ = 0;
  produced_ = 0;
}

void Resampler::append_to_chunk(const float* samples, std::size_t count, ChunkConsumer& sink) {
  while (count > 0) {
    const std::size_t take = std::min(count, chunk_.size() - chunk_fill_);
    std::copy_n(samples, take, chunk_.data() + chunk_fill_);
    chunk_fill_ += take;
    samples += take;
    count -= take;
    if (chunk_fill_ == chunk_.size()) {
      // The next samples overwrite chunk_ from its start. With 960 values per chunk and 900 held,
      // 200 more complete one chunk and leave 140.
      chunk_fill_ = 0;
      sink.on_chunk(chunk_, frames_per_chunk_);
    }
  }
}

}  // namespace zalto::recorder
