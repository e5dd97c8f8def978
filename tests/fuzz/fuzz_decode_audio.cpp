// Any few kilobytes as a media file: the decoder gives samples or an error, never a crash. It
// takes a path, so each input goes through one temporary file; the input's first byte picks
// the file name's extension, which the decoder hands to the probe as a hint.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "audio_toolkit/audio/decode/decode.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Bigger inputs only slow the search down: a few kilobytes already hold every container's
// header and some packets.
constexpr std::size_t kMaxInputBytes = 4096;
constexpr const char* kExtensions[] = {"", ".wav", ".flac", ".ogg", ".mp3", ".m4a", ".mkv", ".aac"};

// Below this rate the decoder's result is up to 16,000 samples a frame, made in transform
// blocks of millions of frames. It takes such files on purpose (its tests decode one of 1 Hz),
// but each costs seconds, which only slows the search down: WAV input that declares one is
// left out.
constexpr std::uint32_t kMinWavRate = 100;

using noru::fuzz::require;

// Whether a fmt chunk header anywhere in the input declares a rate below kMinWavRate, in
// either byte order (RIFF or RIFX), whatever chunks come before it.
bool declares_a_tiny_wav_rate(std::string_view bytes) {
  const auto byte = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])};
  };
  for (std::size_t at = bytes.find("fmt "); at != std::string_view::npos && at + 16 <= bytes.size();
       at = bytes.find("fmt ", at + 1)) {
    const std::size_t rate = at + 12;
    const std::uint32_t little =
        byte(rate) | byte(rate + 1) << 8 | byte(rate + 2) << 16 | byte(rate + 3) << 24;
    const std::uint32_t big =
        byte(rate + 3) | byte(rate + 2) << 8 | byte(rate + 1) << 16 | byte(rate) << 24;
    if (little < kMinWavRate || big < kMinWavRate) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  noru::fuzz::make_temp_dir("noru-fuzz-decode");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInputBytes) return 0;
  if (declares_a_tiny_wav_rate(std::string_view(reinterpret_cast<const char*>(data), size)))
    return 0;
  const fs::path path = noru::fuzz::temp_dir() /
                        (std::string("input") + kExtensions[data[0] % std::size(kExtensions)]);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    require(out.good());
  }
  const auto samples = noru::decode::decode_audio_file(path);
  require(samples || !samples.error().message.empty());
  std::error_code ec;
  fs::remove(path, ec);
  return 0;
}
