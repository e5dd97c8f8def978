#pragma once
// Cutting a long 16 kHz mono stream into chunks of at most about 40 s, in the middle of
// pauses, as the samples arrive. Positions are absolute sample indexes from the start of the
// stream. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/vad/vad.h"
#include "core/error/error.h"

namespace noru::chunking {

inline constexpr std::string_view kChunkingLogTarget = "noru_app_lib::audio_toolkit::chunking";

inline constexpr std::uint64_t kSampleRate = audio::kPipelineRate;
// Up to this much audio goes out in one piece.
inline constexpr std::uint64_t kMaxChunkSamples = 640'000;
// While streaming, this much audio is held before a cut is tried, so the pause after a cut
// has been seen whole.
inline constexpr std::uint64_t kStreamingHoldSamples = 720'000;

struct SpeechSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

// The middle of a pause, and the pause's length.
struct CutCandidate {
  std::uint64_t position = 0;
  double gap_seconds = 0;
  friend bool operator==(const CutCandidate&, const CutCandidate&) = default;
};

using VadFactory = std::function<Result<std::unique_ptr<vad::VadBackendDetector>>()>;

// Speech segments of the frames' probabilities (frame i covers i * frame_size onwards), with
// hysteresis between 0.5 and 0.35, a 100 ms quiet run to end a segment, segments of 250 ms or
// less dropped, and each segment widened by up to 30 ms on both sides (not past `total`).
std::vector<SpeechSegment> speech_segments(std::span<const float> probabilities,
                                           std::uint32_t frame_size, std::uint64_t total);
// One candidate in the middle of every pause before, between and after the segments, in
// position order.
std::vector<CutCandidate> cut_candidates(std::span<const SpeechSegment> segments,
                                         std::uint64_t total);
// The cuts that split [start, end) into pieces of at most 40 s, preferring long pauses about
// 30 s into a piece; increasing.
std::vector<std::uint64_t> choose_cut_points(std::span<const CutCandidate> candidates,
                                             std::uint64_t end, std::uint64_t start);

class LongFormChunker {
 public:
  // `vad_factory` runs when the first speech probabilities are needed.
  explicit LongFormChunker(VadFactory vad_factory);

  void push_samples(std::span<const float> samples);
  // Probabilities of the whole frames not seen yet; `final` also scores the partial frame at
  // the end, padded with zeros. Returns the end of the audio covered by probabilities.
  Result<std::uint64_t> update_speech_probabilities(bool final);
  // The samples from `base` to `position`, which becomes the new `base`.
  std::vector<float> drain_chunk(std::uint64_t position);
  // The chunks whose cuts can no longer move; none while the speaker is silent at the end.
  std::vector<std::vector<float>> cut_while_streaming();
  // Every chunk left; the chunker holds no samples afterwards.
  std::vector<std::vector<float>> cut_remaining();

  std::uint64_t base() const { return base_; }
  std::uint64_t total() const { return total_; }
  bool vad_failed() const { return vad_failed_; }
  std::span<const float> probabilities() const { return probabilities_; }

 private:
  // Segments of the stream up to `covered`, walked from the last frame where no earlier pause
  // can still matter, so a long stream is not walked from its start on every push.
  std::vector<SpeechSegment> segments_up_to(std::uint64_t covered);
  void remember_restart();
  void fail_vad(const Error& error);

  std::vector<float> samples_;  // from `head_` on; the part before it was handed out
  std::vector<float> probabilities_;
  VadFactory vad_factory_;
  std::unique_ptr<vad::VadBackendDetector> vad_;
  std::uint32_t frame_size_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t total_ = 0;
  bool vad_failed_ = false;
  std::size_t head_ = 0;
  std::size_t restart_frame_ = 0;
  std::vector<SpeechSegment> raw_segments_;  // of the last walk, before widening
};

}  // namespace noru::chunking
