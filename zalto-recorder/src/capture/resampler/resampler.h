#pragma once
// The delivery thread's rate conversion: captured frames are gathered into 1024-frame blocks,
// converted from the device rate to the delivery rate, and cut into chunks of a fixed frame
// count for the sink. Built at pipeline open, owned and used by the delivery thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error/error.h"
#include "zalto_recorder/fft_converter.h"

namespace zalto::recorder {

// Receives every completed chunk: `samples` holds frames_per_chunk × slots_per_frame
// interleaved values, of which the first `frames` frames are audio (fewer only in the last,
// zero-padded chunk of a recording). The span is valid for the call only.
class ChunkConsumer {
 public:
  virtual void on_chunk(std::span<const float> samples, std::size_t frames) = 0;

 protected:
  ~ChunkConsumer() = default;
};

struct BlockResult {
  std::size_t frames_used = 0;
  std::size_t frames_produced = 0;
};

class Resampler {
 public:
  static constexpr std::size_t kBlockFrames = kConverterBlockFrames;

  // Without a converter when the rates are equal; otherwise the FFT converter, over the design
  // `designs` keeps when given, whose refusal is returned as it is. A frames_per_chunk of 0 is
  // a programming error.
  static noru::Result<Resampler> create(std::uint32_t device_rate, std::uint32_t delivery_rate,
                                        std::size_t slots_per_frame, std::size_t frames_per_chunk,
                                        ConverterDesigns* designs = nullptr);
  // The same around a converter of the caller's; null means none.
  static Resampler with_converter(std::unique_ptr<Converter> converter, std::uint32_t device_rate,
                                  std::uint32_t delivery_rate, std::size_t slots_per_frame,
                                  std::size_t frames_per_chunk);

  // Takes whole interleaved frames; every chunk they complete goes to `sink` within the call.
  // Fails with "resampler error: {}" when the converter does; what was emitted stays emitted.
  noru::Status push_input(std::span<const float> samples, ChunkConsumer& sink);
  // Converts what the input block holds (a partial block is padded with silence) into the
  // output buffer, and empties the block.
  noru::Result<BlockResult> process_block();
  // Moves the output buffer's first `frames` frames into the chunk buffer.
  void emit_output(std::size_t frames, ChunkConsumer& sink);
  // At the end of a recording, after the ring is drained: lets the converter's delayed audio
  // out, up to fed × delivery / device + delay frames. Errors: "resampler error: {}",
  // "resampler tail incomplete: {} of {} frames emerged".
  noru::Status flush_tail(ChunkConsumer& sink);
  // Hands what the chunk buffer holds to `sink` as a last chunk padded with zeros; nothing
  // when it is empty.
  void emit_last_chunk(ChunkConsumer& sink);
  // A new recording: converter history, input block and chunk buffer emptied, counters 0.
  void reset();

  bool has_converter() const { return converter_ != nullptr; }
  std::size_t slots_per_frame() const { return slots_; }
  std::size_t frames_per_chunk() const { return frames_per_chunk_; }
  std::uint64_t input_frames_fed() const { return fed_; }
  std::uint64_t output_frames_produced() const { return produced_; }

 private:
  Resampler(std::unique_ptr<Converter> converter, std::uint32_t device_rate,
            std::uint32_t delivery_rate, std::size_t slots_per_frame, std::size_t frames_per_chunk);
  void append_to_chunk(const float* samples, std::size_t count, ChunkConsumer& sink);

  std::vector<float> block_;  // kBlockFrames × slots
  std::size_t block_fill_ = 0;
  std::vector<float> output_;  // the converter's largest output of one call
  std::vector<float> chunk_;   // frames_per_chunk × slots
  std::size_t chunk_fill_ = 0;
  std::unique_ptr<Converter> converter_;
  std::size_t slots_;
  std::size_t frames_per_chunk_;
  std::uint32_t device_rate_;
  std::uint32_t delivery_rate_;
  std::uint64_t fed_ = 0;
  std::uint64_t produced_ = 0;
};

}  // namespace zalto::recorder
