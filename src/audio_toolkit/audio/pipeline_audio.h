#pragma once
// The dictation pipeline's audio, as the recorder hands it to the transcription and the engine
// runs on it: mono float samples at 16 kHz. And the two rules that read 16-bit PCM into it.
// Plain values and pure functions: safe from any thread.

#include <cstdint>
#include <vector>

namespace noru::audio {

inline constexpr std::uint32_t kPipelineRate = 16'000;

// Samples of the pipeline: mono, at kPipelineRate.
using PipelineSamples = std::vector<float>;

// A 16-bit sample over 32,768: -32,768 reads as -1 and 32,767 just below 1 (the cues and the
// media decoder).
constexpr float pcm16_to_float(std::int16_t value) { return static_cast<float>(value) / 32768.0f; }

// A 16-bit sample over 32,767: 32,767 reads as 1 and -32,768 slightly below -1 (the headless
// WAV reader).
constexpr float pcm16_to_float_symmetric(std::int16_t value) {
  return static_cast<float>(value) / 32767.0f;
}

}  // namespace noru::audio
