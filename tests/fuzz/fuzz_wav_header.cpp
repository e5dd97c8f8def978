// Any bytes as a WAV file: the header reader answers a format it can decode or an error, never
// a crash; the data reader hands over no more than the chunk states and the bytes hold, in
// blocks of at most its buffer; the cue decoder and the headless runner's sample reader agree.

#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/headless.h"
#include "audio_feedback/wav_reader.h"
#include "audio_toolkit/audio/wav_header.h"
#include "fuzz_support.h"

namespace {

using noru::fuzz::require;

// The bytes as a read-only stream; fmemopen takes no empty buffer, so an empty input is one
// stream with nothing left to read.
noru::WavFile open_bytes(const std::uint8_t* data, std::size_t size) {
  static char nothing = 0;
  void* bytes = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(&nothing);
  noru::WavFile file(::fmemopen(bytes, size > 0 ? size : 1, "rb"));
  require(file != nullptr);
  if (size == 0) std::fgetc(file.get());
  return file;
}

bool decodable(const noru::WavFormat& f) {
  const int bits = f.bits_per_sample;
  const bool int_bits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  const bool float_bits = bits == 32 || bits == 64;
  return (f.sample_format == noru::WavSampleFormat::Int ? int_bits : float_bits) &&
         f.channels > 0 && f.sample_rate > 0 && f.block_align == f.channels * (bits / 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  noru::WavFile file = open_bytes(data, size);
  const noru::Result<noru::WavHeader> header = noru::read_wav_header(file.get());
  if (header) {
    require(decodable(header->format));
    const long at = std::ftell(file.get());
    require(at >= 0 && static_cast<std::size_t>(at) <= size);
    std::uint64_t handed = 0;
    const std::uint64_t got = noru::read_wav_data(
        file.get(), header->data_bytes, [&](std::span<const unsigned char> block) {
          require(!block.empty() && block.size() <= noru::kWavReadBufferBytes);
          handed += block.size();
        });
    require(got == handed && got <= header->data_bytes && got <= size - at);
  }

  noru::WavFile again = open_bytes(data, size);
  const auto sound = noru::audio_feedback::read_wav(again.get());
  if (sound) {
    require(header && sound->channels == header->format.channels &&
            sound->sample_rate == header->format.sample_rate);
    require(!sound->samples.empty() && sound->samples.size() % sound->channels == 0);
  }

  const noru::WavFormat* format = header ? &header->format : nullptr;
  if (format && format->channels == 1 && format->bits_per_sample == 16 &&
      format->sample_format == noru::WavSampleFormat::Int) {
    noru::WavFile third = open_bytes(data, size);
    require(noru::read_wav_header(third.get()).has_value());
    const noru::Pcm16Data pcm = noru::read_pcm16_data(third.get(), header->data_bytes);
    require(pcm.samples.size() == pcm.bytes_read / 2);
    require(pcm.bytes_read <= header->data_bytes);
  }
  return 0;
}
