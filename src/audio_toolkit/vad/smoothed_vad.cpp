/*
 * Wraps a frame detector in a small state machine. Each frame goes into a ring of recent frames
 * and is judged by the inner detector; a run of voiced frames opens a segment and releases the
 * ring as pre-roll, and the hang-over keeps the segment open through short pauses.
 */
#include "audio_toolkit/vad/smoothed_vad.h"

#include "audio_toolkit/vad/vad_backend.h"
#include "core/log/log.h"

namespace noru::vad {

Result<std::unique_ptr<SmoothedVad>> SmoothedVad::create(VadBackend backend,
                                                         const shell::AppHandle& app) {
  auto inner = NORU_TRY(create_vad_backend(backend, app));
  return std::make_unique<SmoothedVad>(std::move(inner));
}

// inner_ must stay declared before the counts, which read its frame size as they are initialised.
SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner)
    : inner_(std::move(inner)),
      prefill_frames_(frames(450, inner_->frame_size())),
      hangover_frames_(prefill_frames_),
      onset_frames_(frames(60, inner_->frame_size())) {}

Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  // Reuse the buffer of the entry that falls out, so a steady stream does not allocate.
  std::vector<float> samples;
  if (ring_.size() > prefill_frames_) {
    samples = std::move(ring_.front().samples);
    ring_.pop_front();
  }
  samples.assign(frame.begin(), frame.end());
  ring_.push_back(Entry{std::move(samples), false, false});
  while (ring_.size() > std::size_t{prefill_frames_} + 1) ring_.pop_front();

  const bool voiced = NORU_TRY(inner_->is_voice(frame));
  Entry& entry = ring_.back();
  entry.voiced = voiced;

  // With a hang-over of 15, 15 unvoiced frames in a row still pass as speech and the 16th ends the
  // segment, unemitted.
  if (in_speech_) {
    if (voiced) {
      hangover_left_ = hangover_frames_;
    } else if (hangover_left_ == 0) {
      in_speech_ = false;
      return VadFrame{Noise{}};
    } else {
      --hangover_left_;
    }
    entry.emitted = true;
    return VadFrame{Speech{frame}};
  }
  if (!voiced) {
    onset_count_ = 0;
    return VadFrame{Noise{}};
  }
  if (++onset_count_ < onset_frames_) return VadFrame{Noise{}};
  in_speech_ = true;
  hangover_left_ = hangover_frames_;
  onset_count_ = 0;
  output_.clear();
  // Skipping emitted frames keeps the tail of the previous segment from being sent twice when the
  // next one opens soon after.
  for (Entry& e : ring_) {
    if (e.emitted) continue;
    output_.insert(output_.end(), e.samples.begin(), e.samples.end());
    e.emitted = true;
  }
  return VadFrame{Speech{output_}};
}

// Counts back from the newest frame to the last emitted one.
std::optional<VadSnapshot> SmoothedVad::state_snapshot() const {
  VadSnapshot s;
  for (auto it = ring_.rbegin(); it != ring_.rend() && !it->emitted; ++it) {
    ++s.pending_frames;
    if (it->voiced) ++s.pending_voiced;
  }
  s.onset_count = onset_count_;
  s.hangover_left = hangover_left_;
  s.in_speech = in_speech_;
  return s;
}

void SmoothedVad::reset() {
  inner_->reset();
  ring_.clear();
  output_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
}

}  // namespace noru::vad
