#pragma once
// Sample conversion for the capture producer: the twelve encodings to f32, a whole run at a
// time, on the widest vector path the CPU has. Every path gives the bits of the scalar
// definition; no allocation, lock or system call, so it may run on the real-time thread.

#include <cstddef>
#include <cstdint>

namespace zalto::recorder {

// The capture library's twelve sample encodings. The unsigned ones are offset binary; the
// 24-bit ones sit in the low bits of a 32-bit word (I24 sign-extended).
enum class SampleEncoding : std::uint8_t {
  U8 = 0,
  I8 = 1,
  U16 = 2,
  I16 = 3,
  U24 = 4,
  I24 = 5,
  U32 = 6,
  I32 = 7,
  U64 = 8,
  I64 = 9,
  F32 = 10,
  F64 = 11,
};

// Bytes of one sample's container (4 for the 24-bit encodings).
std::size_t sample_bytes(SampleEncoding encoding);

// The instruction sets a conversion may use. Scalar is the definition the others match bit
// for bit (the compiler vectorises it for the x86-64 baseline); Avx2 and Avx512 (AVX2 plus
// AVX-512 F and DQ, which the 64-bit encodings need) are taken only where the CPU has them.
enum class ConvertPath : std::uint8_t { Scalar, Avx2, Avx512 };

// Whether this CPU runs `path` (a path it cannot run falls back to the next narrower one).
bool can_run(ConvertPath path) noexcept;
// The widest path this CPU runs.
ConvertPath best_convert_path() noexcept;

// Converts `count` samples to f32: integers to the nearest f32 (ties to even), then scaled by
// a power of two (exact); F64 rounded to the nearest f32; nothing clipped.
void convert_samples(SampleEncoding encoding, const void* src, std::size_t count, float* dst,
                     ConvertPath path = best_convert_path()) noexcept;
// `frames` frames of `channels` samples from frame `first_frame` on, each reduced to one f32:
// the mean of its channels (an f32 sum from zero in channel order, divided by `channels`).
void average_frames(SampleEncoding encoding, const void* src, std::size_t first_frame,
                    std::size_t frames, std::size_t channels, float* dst,
                    ConvertPath path = best_convert_path()) noexcept;
// The same, each frame reduced to its channel `channel`.
void pick_channel(SampleEncoding encoding, const void* src, std::size_t first_frame,
                  std::size_t frames, std::size_t channels, std::size_t channel, float* dst,
                  ConvertPath path = best_convert_path()) noexcept;

}  // namespace zalto::recorder
