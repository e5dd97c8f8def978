#pragma once
// The recording format: 16 kHz mono 16-bit PCM WAV files with the canonical 44-byte header.

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error/error.h"

namespace noru {

inline constexpr const char* kAudioUtilsTarget = "noru_app_lib::audio_toolkit::audio::utils";
// What the 32-bit size fields can describe: (2^32 - 1 - 36) / 2 samples.
inline constexpr std::uint64_t kMaxWavSamples = 2'147'483'629;

// Writes `samples` (nominally -1..1) as a new file at `path`. An existing file is never
// replaced: it fails with ErrorKind::AlreadyExists, and the caller must then leave the path
// alone (it is someone else's recording). More than kMaxWavSamples is refused before the file
// is created. After a write failure the partial file stays, its sizes patched if possible.
Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace noru
