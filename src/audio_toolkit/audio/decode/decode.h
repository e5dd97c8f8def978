#pragma once
// Media files (audio, or the audio of a video) to what the transcription engine takes: mono
// f32 at 16 kHz. Safe from any thread; several files may be decoded at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/error/error.h"

namespace noru::decode {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = audio::kPipelineRate;
// The converter takes this many source frames per call, in CONVERTER_SUB_CHUNKS sub-chunks:
// its transform blocks are sized on the sub-chunk, which keeps its delay short, and its filter
// on those blocks, which keeps the band flat to 7 kHz.
inline constexpr std::size_t CONVERTER_CHUNK_FRAMES = 1024;
inline constexpr std::size_t CONVERTER_SUB_CHUNKS = 4;

// The samples, in file order from the first decoded one, ceil(frames × 16000 / rate) of them;
// or an error whose message is the text the user sees. Blocks until the whole file is read.
Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path);

}  // namespace noru::decode
