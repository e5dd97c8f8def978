/*
 * Scores the pushed audio with a voice-activity detector, turns the scores into speech segments,
 * and picks the pauses between them at which to cut. The free functions are the stateless steps,
 * in the order speech_segments, cut_candidates, choose_cut_points; LongFormChunker runs them over
 * a growing buffer. The buffer's invariant is that samples_[head_] is the sample at absolute
 * position base_ and the last one is at total_ - 1. Callers push, call cut_while_streaming as
 * often as they like, and finish with cut_remaining. A detector failure is remembered and ends all
 * cutting, so the rest leaves as one chunk.
 */
#include "audio_toolkit/chunking/chunker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/format/format.h"
#include "core/log/log.h"

namespace noru::chunking {
namespace {

// Two thresholds keep a score that wavers around one value from opening and closing segments; a
// score between them leaves the state as it was.
constexpr float kSpeechOn = 0.5f;
constexpr float kSpeechOff = 0.35f;
constexpr std::uint64_t kQuietToEnd = 1'600;       // 100 ms
constexpr std::uint64_t kShortestSegment = 4'000;  // 250 ms
constexpr std::uint64_t kEdge = 480;               // 30 ms
// Twice kEdge, so that half of it, the most one side of a pause can gain, equals the widening at
// the outer ends.
constexpr std::uint64_t kMaxNeighbourGap = 960;
// Used twice: a cut from a candidate lies at least this far into its piece, and one that leaves at
// least this much after it is preferred.
constexpr std::uint64_t kMinPieceSamples = 80'000;  // 5 s

double seconds(std::uint64_t samples) {
  return static_cast<double>(samples) / static_cast<double>(kSampleRate);
}

// The segments before widening, walking from `first_frame`, where no segment may be open.
void walk_segments(std::span<const float> probabilities, std::uint32_t frame_size,
                   std::uint64_t total, std::size_t first_frame, std::vector<SpeechSegment>& out) {
  // Clearing keeps the capacity, which the chunker reuses by passing the same vector for each
  // walk.
  out.clear();
  bool in_segment = false;
  bool in_quiet = false;
  std::uint64_t start = 0;
  std::uint64_t quiet_start = 0;
  for (std::size_t i = first_frame; i < probabilities.size(); ++i) {
    // NaN fails both comparisons below and so acts like a score in the middle band.
    const float p = probabilities[i];
    const std::uint64_t at = static_cast<std::uint64_t>(i) * frame_size;
    if (p >= kSpeechOn) {
      if (!in_segment) {
        in_segment = true;
        start = at;
      }
      in_quiet = false;
    } else if (p < kSpeechOff && in_segment) {
      if (!in_quiet) {
        in_quiet = true;
        quiet_start = at;
      }
      // Measured between frame starts: with 400-sample frames the fifth quiet frame begins 1,600
      // after the first and ends the segment. Middle-band frames neither reset the run nor end it,
      // but they do add to its length.
      if (at - quiet_start < kQuietToEnd) continue;
      in_segment = false;
      in_quiet = false;
      // The segment ends where the quiet began, not where it was confirmed. Exactly 4,000 samples
      // is still too short.
      if (quiet_start - start > kShortestSegment) out.push_back({start, quiet_start});
    }
  }
  // Speech still open at the end runs to `total`, even if a quiet run has begun but is not yet
  // long enough. The first comparison keeps the unsigned subtraction from wrapping.
  if (in_segment && total > start && total - start > kShortestSegment)
    out.push_back({start, total});
}

void widen(std::vector<SpeechSegment>& segments, std::uint64_t total) {
  if (segments.empty()) return;
  SpeechSegment& first = segments.front();
  first.start = first.start >= kEdge ? first.start - kEdge : 0;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    SpeechSegment& prev = segments[i];
    SpeechSegment& next = segments[i + 1];
    // Half the gap at most goes to each side, so neighbours can meet but not overlap: a gap of 700
    // gives 350 each, one of 3,200 gives 480 each. The segments must be in order and disjoint, or
    // the unsigned difference wraps.
    const std::uint64_t l = std::min(next.start - prev.end, kMaxNeighbourGap) / 2;
    prev.end = std::min(prev.end + l, total);
    next.start -= l;
  }
  SpeechSegment& last = segments.back();
  last.end = std::min(last.end + kEdge, total);
}

}  // namespace

std::vector<SpeechSegment> speech_segments(std::span<const float> probabilities,
                                           std::uint32_t frame_size, std::uint64_t total) {
  std::vector<SpeechSegment> segments;
  walk_segments(probabilities, frame_size, total, 0, segments);
  widen(segments, total);
  return segments;
}

std::vector<CutCandidate> cut_candidates(std::span<const SpeechSegment> segments,
                                         std::uint64_t total) {
  std::vector<CutCandidate> candidates;
  std::uint64_t prev_end = 0;
  const auto visit = [&](const SpeechSegment& segment) {
    if (prev_end < segment.start)
      candidates.push_back({(prev_end + segment.start) / 2, seconds(segment.start - prev_end)});
    // The maximum matters when a segment ends inside an earlier one: its end must not move back
    // and invent a pause.
    prev_end = std::max(prev_end, segment.end);
  };
  for (const SpeechSegment& segment : segments) visit(segment);
  // An empty segment at the end closes the last pause, so trailing silence gets a candidate too.
  visit({total, total});
  return candidates;
}

std::vector<std::uint64_t> choose_cut_points(std::span<const CutCandidate> candidates,
                                             std::uint64_t end, std::uint64_t start) {
  std::vector<std::uint64_t> cuts;
  // Kept from one piece to the next: candidates are in position order and `start` only grows, so
  // one passed over once stays out of range.
  std::size_t skip = 0;
  while (end > start && end - start > kMaxChunkSamples) {
    const std::uint64_t rem = end - start;
    const std::uint64_t low = start + kMinPieceSamples;
    const std::uint64_t high = start + kMaxChunkSamples;
    while (skip < candidates.size() && candidates[skip].position < low) ++skip;

    // The best candidate that leaves at least 5 s behind it, and the best of all as a fallback.
    std::optional<std::uint64_t> best_valid;
    std::optional<std::uint64_t> best_any;
    double best_valid_score = -std::numeric_limits<double>::infinity();
    double best_any_score = best_valid_score;
    for (std::size_t i = skip; i < candidates.size() && candidates[i].position <= high; ++i) {
      const CutCandidate& c = candidates[i];
      const double t = seconds(c.position - start);
      const double penalty = t > 30.0 ? (t - 30.0) * 0.1 : (30.0 - t) * 0.05;
      // A pause of 1 s or more scores 1 at 30 s into the piece. At 27 s it loses 3 * 0.05 = 0.15
      // and at 31 s 1 * 0.1, so of two such pauses the later wins, 0.90 to 0.85.
      const double score = std::min(c.gap_seconds, 1.0) - penalty;
      // The strict comparison lets the earlier candidate win a tie.
      if (!best_any || score > best_any_score) {
        best_any = c.position;
        best_any_score = score;
      }
      const bool leaves_enough = c.position <= end && end - c.position >= kMinPieceSamples;
      if (leaves_enough && (!best_valid || score > best_valid_score)) {
        best_valid = c.position;
        best_valid_score = score;
      }
    }
    std::uint64_t cut;
    if (best_valid) {
      cut = *best_valid;
    } else if (best_any) {
      cut = *best_any;
    } else {
      // From 45 s on, a cut at 40 s leaves at least 5 s. Below that it would leave a sliver, so
      // the rest is halved: 42 s becomes 21 and 21.
      cut = rem >= kStreamingHoldSamples ? high : start + rem / 2;
    }
    cuts.push_back(cut);
    start = cut;
  }
  return cuts;
}

LongFormChunker::LongFormChunker(VadFactory vad_factory) : vad_factory_(std::move(vad_factory)) {}

void LongFormChunker::push_samples(std::span<const float> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  total_ += samples.size();
}

Result<std::uint64_t> LongFormChunker::update_speech_probabilities(bool final) {
  if (!vad_) {
    if (!vad_factory_)
      return tl::unexpected(Error{ErrorKind::Unavailable, "no voice-activity detector", {}});
    vad_ = NORU_TRY(vad_factory_());
    frame_size_ = vad_->frame_size();
  }
  const std::uint64_t fs = frame_size_;
  std::uint64_t covered = probabilities_.size() * fs;
  // After a final call the padded frame can put `covered` past total_, hence the two return
  // values.
  if (covered >= total_) return final ? total_ : covered;
  // Only reachable when samples are pushed after the rest went out without scores.
  if (covered < base_)
    return tl::unexpected(
        Error{ErrorKind::Internal, "the samples to score were already handed out", {}});

  // Rounded down to whole frames: 1,000 new samples with 400-sample frames score 800, and the
  // other 200 wait for the next call.
  const std::uint64_t whole = (total_ - covered) / fs * fs;
  if (whole > 0) {
    // Absolute position `covered` sits at head_ + (covered - base_) in the buffer.
    const std::span<const float> frames(samples_.data() + head_ + (covered - base_), whole);
    const std::vector<float> p = NORU_TRY(vad_->speech_probabilities(frames));
    probabilities_.insert(probabilities_.end(), p.begin(), p.end());
    covered += whole;
  }
  if (!final) return covered;
  if (covered < total_) {
    std::vector<float> frame(fs, 0.0f);
    const auto from = samples_.begin() + static_cast<std::ptrdiff_t>(head_ + covered - base_);
    std::copy(from, samples_.end(), frame.begin());
    const std::vector<float> p = NORU_TRY(vad_->speech_probabilities(frame));
    probabilities_.insert(probabilities_.end(), p.begin(), p.end());
  }
  return total_;
}

std::vector<float> LongFormChunker::drain_chunk(std::uint64_t position) {
  // Clamping keeps both iterators inside the buffer; a position at or before base_ gives an empty
  // chunk.
  position = std::clamp(position, base_, total_);
  NORU_DEBUG(kChunkingLogTarget, "Long-form chunk: {:.1f}-{:.1f}s", seconds(base_),
             seconds(position));
  const auto from = samples_.begin() + static_cast<std::ptrdiff_t>(head_);
  const auto split = from + static_cast<std::ptrdiff_t>(position - base_);
  std::vector<float> chunk(from, split);
  head_ += chunk.size();
  base_ = position;
  // Moving the rest down only once the handed-out part outgrows it keeps cutting a long
  // recording pushed at once linear, and the buffer within twice what is pending.
  if (head_ >= samples_.size() - head_) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return chunk;
}

// The unwidened segments are kept because remember_restart needs the frame at which a segment
// opened, and widening moves its start.
std::vector<SpeechSegment> LongFormChunker::segments_up_to(std::uint64_t covered) {
  walk_segments(probabilities_, frame_size_, covered, restart_frame_, raw_segments_);
  std::vector<SpeechSegment> segments = raw_segments_;
  widen(segments, covered);
  return segments;
}

// Walking again from where the last segment wholly before `base` opened finds the same
// segments from there on (nothing is open at that frame), and every candidate it changes lies
// before `base`, where no cut is looked for.
void LongFormChunker::remember_restart() {
  for (auto it = raw_segments_.rbegin(); it != raw_segments_.rend(); ++it) {
    // Adding kEdge makes sure that the widened end lies before base_ as well.
    if (it->end + kEdge <= base_) {
      // Unwidened starts are multiples of the frame size, so the division is exact. The maximum
      // keeps the restart from moving backwards.
      restart_frame_ = std::max<std::size_t>(restart_frame_, it->start / frame_size_);
      return;
    }
  }
}

void LongFormChunker::fail_vad(const Error& error) {
  NORU_WARN(kChunkingLogTarget,
            "Voice activity detection failed at {:.1f}s; decoding the rest in one piece: {}",
            seconds(total_), format::with_causes(error));
  vad_failed_ = true;
}

std::vector<std::vector<float>> LongFormChunker::cut_while_streaming() {
  std::vector<std::vector<float>> chunks;
  // Up to 45 s held, nothing is scored either; the frames are caught up on in a single detector
  // call later.
  if (vad_failed_ || total_ - base_ <= kStreamingHoldSamples) return chunks;
  auto covered = update_speech_probabilities(false);
  if (!covered) {
    fail_vad(covered.error());
    return chunks;
  }
  const std::vector<SpeechSegment> segments = segments_up_to(*covered);
  // Speech goes on at the end: every pause seen is closed on both sides, so no cut can move.
  if (segments.empty() || segments.back().end != *covered) return chunks;
  const auto candidates = cut_candidates(segments, *covered);
  for (const std::uint64_t cut : choose_cut_points(candidates, *covered, base_)) {
    // Each drain moves base_, so the hold is checked again before the next cut. With 84 s of
    // unbroken speech the cuts are 40 s and 62 s, but after the first only 44 s are held and the
    // second waits.
    if (*covered - base_ <= kStreamingHoldSamples) break;
    chunks.push_back(drain_chunk(cut));
  }
  // Comes after the drains, because it compares segments with the new base_.
  remember_restart();
  return chunks;
}

std::vector<std::vector<float>> LongFormChunker::cut_remaining() {
  std::vector<std::vector<float>> chunks;
  if (!vad_failed_ && total_ - base_ > kMaxChunkSamples) {
    auto covered = update_speech_probabilities(true);
    if (!covered) {
      fail_vad(covered.error());
    } else {
      const auto candidates = cut_candidates(segments_up_to(total_), total_);
      for (const std::uint64_t cut : choose_cut_points(candidates, total_, base_))
        chunks.push_back(drain_chunk(cut));
    }
  }
  // Takes what follows the last cut, or everything if the audio was short or the detector failed.
  // An empty remainder adds no chunk.
  if (base_ < total_) chunks.push_back(drain_chunk(total_));
  return chunks;
}

}  // namespace noru::chunking
