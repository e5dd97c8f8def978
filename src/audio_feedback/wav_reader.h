#pragma once
// The cue decoder: RIFF WAVE files in integer PCM (8 to 32 bits) or float (32 or 64 bits),
// plain or extensible, to interleaved float samples. Pure functions, safe from any thread.

#include <cstdio>
#include <filesystem>

#include "core/error/error.h"
#include "zalto_audiohost/output.h"

namespace noru::audio_feedback {

// Reads the file through an 8 KiB buffer. Opening fails with the system's text (kind Io);
// content that is not a WAV file, an encoding it cannot decode, or a file without samples
// fails with kind InvalidInput. A data chunk cut short keeps its whole frames.
Result<zalto::audiohost::Sound> read_wav_file(const std::filesystem::path& path);

// The same, from an open stream positioned at the start of the file.
Result<zalto::audiohost::Sound> read_wav(std::FILE* file);

}  // namespace noru::audio_feedback
