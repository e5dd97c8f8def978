#pragma once
// RIFF WAVE files: opening one, walking its chunks to the data chunk, reading the format that
// the fmt chunk declares, and the 16-bit samples of the recordings. The cue decoder reads its
// samples from where this leaves the file. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/error/error.h"

namespace noru {

// The stdio buffer of an opened WAV file, and the block in which readers take its samples.
inline constexpr std::size_t kWavReadBufferBytes = 8 * 1024;

enum class WavSampleFormat { Int, Float };

// The fmt chunk, with an extensible form's sub-format resolved to the plain one.
struct WavFormat {
  WavSampleFormat sample_format = WavSampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;  // bytes per frame: channels times bytes per sample
  std::uint16_t bits_per_sample = 0;
};

struct WavHeader {
  WavFormat format;
  std::uint32_t data_bytes = 0;  // as the data chunk states it; the file may hold fewer
};

struct WavFileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using WavFile = std::unique_ptr<std::FILE, WavFileClose>;

// Opens `path` for reading through a kWavReadBufferBytes buffer. Fails with the system's text
// (kind Io). A pipe with nobody writing does not hold the caller: it reads as empty.
Result<WavFile> open_wav_file(const std::filesystem::path& path);

// Reads from the start of the file to the first byte of the data chunk, where it leaves
// `file`. Content that is not a WAV file, or an encoding other than integer PCM of 8, 16, 24 or
// 32 bits or float of 32 or 64 bits (plain or extensible), fails with kind InvalidInput.
Result<WavHeader> read_wav_header(std::FILE* file);

// Reads the data chunk that read_wav_header reached, `bytes` long, in blocks of at most
// kWavReadBufferBytes handed to `take` in order. Stops early at the end of the file or on a
// read error (then std::ferror tells which). Returns how many bytes it read.
std::uint64_t read_wav_data(std::FILE* file, std::uint32_t bytes,
                            const std::function<void(std::span<const unsigned char>)>& take);

// The samples of a mono 16-bit data chunk that read_wav_header reached, scaled by
// audio::pcm16_to_float_symmetric, and how many of its even `data_bytes` the file held: fewer
// when it ends early or on a read error (std::ferror tells which). Reserves no more than a
// regular file still holds; reads a pipe in bounded blocks as its data comes.
struct Pcm16Data {
  audio::PipelineSamples samples;
  std::uint64_t bytes_read = 0;
};
Pcm16Data read_pcm16_data(std::FILE* file, std::uint32_t data_bytes);
// As read_pcm16_data, but a read error (kind Io, the system's text) or a data chunk shorter
// than it says ("data chunk cut short: {} of {} bytes", kind InvalidInput) is an error.
Result<audio::PipelineSamples> read_pcm16_samples(std::FILE* file, std::uint32_t data_bytes);

}  // namespace noru
