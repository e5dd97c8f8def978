/*
 * Handles each delivered chunk in a fixed order: the first-audio promise, the silence flag, the
 * level meter, then storage. Without gating or without a detector the valid frames are stored;
 * otherwise the detector's verdict decides what is stored. Whatever is stored also goes to the
 * live tap, block by block, so both hold the same samples in the same order.
 */
#include "audio_toolkit/audio/sink/recorder_sink.h"

#include <algorithm>
#include <variant>

namespace noru::audio {

RecorderSink::RecorderSink(RecorderSinkParts parts)
    : first_audio_(std::move(parts.first_audio)),
      meter_(std::move(parts.plan)),
      vad_(std::move(parts.vad)),
      level_callback_(std::move(parts.level_callback)),
      live_tap_(std::move(parts.live_tap)),
      gating_(parts.gating) {}

void RecorderSink::on_chunk(const zalto::recorder::AudioChunk& chunk) {
  sink_on_audio_chunk(chunk.samples, chunk.frames, chunk.channels);
}

void RecorderSink::sink_on_audio_chunk(std::span<const float> samples, std::size_t frames,
                                       std::uint16_t /*channels*/) {
  received_audio_ = true;
  if (first_audio_) {
    // A receiver that is gone no longer cares.
    first_audio_->set_value();
    // A promise can be set only once and a second set_value would throw; emptying the optional
    // also makes take_first_audio return nothing from here on.
    first_audio_.reset();
  }
  const std::span<const float> audio = samples.first(std::min(frames, samples.size()));
  if (!has_signal_)
    has_signal_ = std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
  if (auto bars = meter_.push(audio); bars && level_callback_) level_callback_(std::move(*bars));

  if (!gating_ || !vad_.detector) {
    keep(audio);
    return;
  }
  // The detector gets the whole chunk with its padding, because a detector may refuse a span
  // shorter than its frame size.
  auto frame = vad_.detector->push_frame(samples);
  if (!frame) {
    keep(samples);  // a detector fault must not lose speech
    return;
  }
  if (const auto* speech = std::get_if<vad::Speech>(&*frame)) keep(speech->samples);
}

void RecorderSink::keep(std::span<const float> block) {
  samples_.insert(samples_.end(), block.begin(), block.end());
  if (live_tap_) live_tap_(block);
}

LoadedVad RecorderSink::sink_into_vad(std::unique_ptr<RecorderSink> sink) {
  return std::move(sink->vad_);
}

}  // namespace noru::audio
