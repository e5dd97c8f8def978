/*
 * Converts durations to whole detector frames and names the back ends.
 */
#include "audio_toolkit/vad/vad.h"

#include "core/log/log.h"

#include "audio_toolkit/audio/pipeline_audio.h"

namespace noru::vad {

std::uint32_t frames(std::uint32_t ms, std::uint32_t frame_size) {
  if (frame_size == 0) log::fatal(kVadLogTarget, "VAD frame size must be non-zero");
  // Worked in 64 bits: at 16 kHz a 32-bit product would overflow from 268436 ms on.
  const std::uint64_t samples = std::uint64_t{ms} * audio::kPipelineRate;
  const std::uint64_t per_frame = std::uint64_t{frame_size} * 1000;
  // Rounds up: (7200000 + 255999) / 256000 gives 29 for 450 ms.
  return static_cast<std::uint32_t>((samples + per_frame - 1) / per_frame);
}

std::string_view display_name(VadBackend backend) {
  return backend == VadBackend::Silero ? "Silero" : "Earshot";
}

}  // namespace noru::vad
