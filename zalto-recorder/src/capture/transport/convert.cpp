#include "capture/transport/convert.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZALTO_CONVERT_X86 1
#define ZALTO_AVX2 __attribute__((target("avx2")))
#define ZALTO_AVX512 __attribute__((target("avx2,avx512f,avx512dq")))
#endif

namespace zalto::recorder {
namespace {

// ---- The scalar definition: one sample at a time -------------------------------------------

struct FromU8 {
  using T = std::uint8_t;
  static float f(T x) { return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80u)) * 0x1p-7f; }
};
struct FromI8 {
  using T = std::int8_t;
  static float f(T x) { return static_cast<float>(x) * 0x1p-7f; }
};
struct FromU16 {
  using T = std::uint16_t;
  static float f(T x) {
    return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000u)) * 0x1p-15f;
  }
};
struct FromI16 {
  using T = std::int16_t;
  static float f(T x) { return static_cast<float>(x) * 0x1p-15f; }
};
struct FromU24 {
  using T = std::uint32_t;
  static float f(T x) {
    return static_cast<float>(static_cast<std::int32_t>(x - 8388608u)) * 0x1p-23f;
  }
};
struct FromI24 {
  using T = std::int32_t;
  static float f(T x) { return static_cast<float>(x) * 0x1p-23f; }
};
struct FromU32 {
  using T = std::uint32_t;
  static float f(T x) {
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * 0x1p-31f;
  }
};
struct FromI32 {
  using T = std::int32_t;
  static float f(T x) { return static_cast<float>(x) * 0x1p-31f; }
};
struct FromU64 {
  using T = std::uint64_t;
  static float f(T x) {
    return static_cast<float>(static_cast<std::int64_t>(x ^ 0x8000000000000000u)) * 0x1p-63f;
  }
};
struct FromI64 {
  using T = std::int64_t;
  static float f(T x) { return static_cast<float>(x) * 0x1p-63f; }
};
struct FromF32 {
  using T = float;
  static float f(T x) { return x; }
};
struct FromF64 {
  using T = double;
  static float f(T x) { return static_cast<float>(x); }
};

// Calls `f` with the encoding's descriptor, so each loop below is compiled per container.
template <class F>
void with_encoding(SampleEncoding encoding, F&& f) {
  switch (encoding) {
    case SampleEncoding::U8: return f(FromU8{});
    case SampleEncoding::I8: return f(FromI8{});
    case SampleEncoding::U16: return f(FromU16{});
    case SampleEncoding::I16: return f(FromI16{});
    case SampleEncoding::U24: return f(FromU24{});
    case SampleEncoding::I24: return f(FromI24{});
    case SampleEncoding::U32: return f(FromU32{});
    case SampleEncoding::I32: return f(FromI32{});
    case SampleEncoding::U64: return f(FromU64{});
    case SampleEncoding::I64: return f(FromI64{});
    case SampleEncoding::F32: return f(FromF32{});
    case SampleEncoding::F64: return f(FromF64{});
  }
}

template <class E>
void convert_scalar(const typename E::T* __restrict src, std::size_t n, float* __restrict dst) {
  if constexpr (std::is_same_v<typename E::T, float>) {
    if (n != 0) std::memcpy(dst, src, n * sizeof(float));  // null for an empty run
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = E::f(src[i]);
  }
}

template <class E>
void average_scalar(const typename E::T* __restrict src, std::size_t frames, std::size_t channels,
                    float* __restrict dst) {
  const float divisor = static_cast<float>(channels);
  if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i)
      dst[i] = (0.0f + E::f(src[2 * i]) + E::f(src[2 * i + 1])) / divisor;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += E::f(src[i * channels + c]);
    dst[i] = sum / divisor;
  }
}

template <class E>
void pick_scalar(const typename E::T* __restrict src, std::size_t frames, std::size_t channels,
                 float* __restrict dst) {
  for (std::size_t i = 0; i < frames; ++i) dst[i] = E::f(src[i * channels]);
}

#if ZALTO_CONVERT_X86

// ---- Vector paths: eight (AVX2) or sixteen (AVX-512) samples per step ---------------------
// There is no SSE2 path: on the baseline the compiler vectorises the scalar definition as
// well as hand-written unpacks do, and an exact int64 to f32 through double (folding the low
// bits of wide values into a sticky bit) costs more than the scalar conversion it replaces,
// so the 64-bit encodings take a vector path only with AVX-512's direct conversion.

template <class E>
constexpr bool kNarrow = std::is_same_v<E, FromU8> || std::is_same_v<E, FromI8> ||
                         std::is_same_v<E, FromU16> || std::is_same_v<E, FromI16>;
template <class E>
constexpr bool kWide = std::is_same_v<E, FromU64> || std::is_same_v<E, FromI64>;

// Eight signed 32-bit values in `v` scaled as f32 (cvtdq2ps rounds to nearest even, as the
// scalar conversion does under the default rounding mode).
ZALTO_AVX2 inline __m256 scaled_avx2(__m256i v, float scale) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(scale));
}

ZALTO_AVX512 inline __m512 scaled_avx512(__m512i v, float scale) {
  return _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, v), _mm512_set1_ps(scale));
}

// The vector form of each encoding: eight samples at `p`.
template <class E>
struct Vec;

template <>
struct Vec<FromI8> {
  ZALTO_AVX2 static __m256 avx2(const std::int8_t* p) {
    return scaled_avx2(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                       0x1p-7f);
  }
};
template <>
struct Vec<FromU8> {
  ZALTO_AVX2 static __m256 avx2(const std::uint8_t* p) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return scaled_avx2(_mm256_sub_epi32(v, _mm256_set1_epi32(128)), 0x1p-7f);
  }
};
template <>
struct Vec<FromI16> {
  ZALTO_AVX2 static __m256 avx2(const std::int16_t* p) {
    return scaled_avx2(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                       0x1p-15f);
  }
};
template <>
struct Vec<FromU16> {
  ZALTO_AVX2 static __m256 avx2(const std::uint16_t* p) {
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return scaled_avx2(_mm256_sub_epi32(v, _mm256_set1_epi32(32768)), 0x1p-15f);
  }
};

// 32-bit containers: an integer step on the word, then the conversion.
template <class E, class Step>
struct Vec32 {
  ZALTO_AVX2 static __m256 avx2(const typename E::T* p) {
    return scaled_avx2(Step::avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                       Step::kScale);
  }
};
struct Sub24 {
  static constexpr float kScale = 0x1p-23f;
  ZALTO_AVX2 static __m256i avx2(__m256i v) {
    return _mm256_sub_epi32(v, _mm256_set1_epi32(8388608));
  }
};
struct Keep24 {
  static constexpr float kScale = 0x1p-23f;
  ZALTO_AVX2 static __m256i avx2(__m256i v) { return v; }
};
struct Flip32 {
  static constexpr float kScale = 0x1p-31f;
  ZALTO_AVX2 static __m256i avx2(__m256i v) {
    return _mm256_xor_si256(v, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
  }
};
struct Keep32 {
  static constexpr float kScale = 0x1p-31f;
  ZALTO_AVX2 static __m256i avx2(__m256i v) { return v; }
};
template <>
struct Vec<FromU24> : Vec32<FromU24, Sub24> {};
template <>
struct Vec<FromI24> : Vec32<FromI24, Keep24> {};
template <>
struct Vec<FromU32> : Vec32<FromU32, Flip32> {};
template <>
struct Vec<FromI32> : Vec32<FromI32, Keep32> {};

template <>
struct Vec<FromF64> {
  ZALTO_AVX2 static __m256 avx2(const double* p) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(p + 4)),
                           _mm256_cvtpd_ps(_mm256_loadu_pd(p)));
  }
};

template <class E>
ZALTO_AVX2 void convert_avx2(const typename E::T* __restrict src, std::size_t n,
                             float* __restrict dst) {
  if constexpr (std::is_same_v<typename E::T, float> || kWide<E>) {
    convert_scalar<E>(src, n, dst);
  } else {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      _mm256_storeu_ps(dst + i, Vec<E>::avx2(src + i));
      _mm256_storeu_ps(dst + i + 8, Vec<E>::avx2(src + i + 8));
    }
    for (; i < n; ++i) dst[i] = E::f(src[i]);
  }
}

// AVX-512 converts int64 to f32 directly (rounding as the scalar conversion does); the other
// encodings gain nothing over AVX2 from it.
template <class E>
ZALTO_AVX512 void convert_avx512(const typename E::T* __restrict src, std::size_t n,
                                 float* __restrict dst) {
  if constexpr (kWide<E>) {
    const __m512i flip = _mm512_set1_epi64(
        std::is_same_v<E, FromU64> ? static_cast<long long>(0x8000000000000000u) : 0);
    const __m256 scale = _mm256_set1_ps(0x1p-63f);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m512i a = _mm512_xor_si512(_mm512_loadu_si512(src + i), flip);
      const __m512i b = _mm512_xor_si512(_mm512_loadu_si512(src + i + 8), flip);
      _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm512_cvtepi64_ps(a), scale));
      _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm512_cvtepi64_ps(b), scale));
    }
    for (; i < n; ++i) dst[i] = E::f(src[i]);
  } else if constexpr (sizeof(typename E::T) <= 2) {
    // Sixteen narrow samples widened per step: half the instructions of two AVX2 steps.
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      // The zero-masked forms: GCC 12 warns about the unmasked ones' undefined pass-through.
      constexpr __mmask16 kAll = 0xFFFF;
      const auto* at = reinterpret_cast<const __m128i*>(src + i);
      __m512i v;
      float scale;
      if constexpr (std::is_same_v<E, FromI8>) {
        v = _mm512_maskz_cvtepi8_epi32(kAll, _mm_loadu_si128(at)), scale = 0x1p-7f;
      } else if constexpr (std::is_same_v<E, FromU8>) {
        v = _mm512_sub_epi32(_mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(at)),
                             _mm512_set1_epi32(128));
        scale = 0x1p-7f;
      } else if constexpr (std::is_same_v<E, FromI16>) {
        v = _mm512_maskz_cvtepi16_epi32(kAll,
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
        scale = 0x1p-15f;
      } else {
        v = _mm512_sub_epi32(_mm512_maskz_cvtepu16_epi32(
                                 kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))),
                             _mm512_set1_epi32(32768));
        scale = 0x1p-15f;
      }
      _mm512_storeu_ps(dst + i,
                       _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, v), _mm512_set1_ps(scale)));
    }
    for (; i < n; ++i) dst[i] = E::f(src[i]);
  } else {
    convert_avx2<E>(src, n, dst);
  }
}

// Stereo frames reduced in registers as they convert: eight or sixteen samples in, their
// left and right halves split by shuffles, one f32 per frame out.
struct MeanOf2 {
  // The scalar definition's order, (0 + left + right) / 2; halving by a multiply gives the
  // quotient's bits (both round the same exact value) at a fraction of a division's cost.
  static float scalar(float l, float r) { return (0.0f + l + r) / 2.0f; }
  ZALTO_AVX2 static __m256 avx2(__m256 l, __m256 r) {
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), l), r),
                         _mm256_set1_ps(0.5f));
  }
  // Frames as signed 16-bit left/right word pairs: for 8- and 16-bit samples the f32 sum of
  // the two scaled values is exact, so it equals the integer sum converted and scaled.
  ZALTO_AVX2 static __m256 narrow_avx2(__m256i pairs, float scale) {
    return scaled_avx2(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)), scale * 0.5f);
  }
  ZALTO_AVX512 static __m512 narrow_avx512(__m512i l, __m512i r, float scale) {
    return scaled_avx512(_mm512_add_epi32(l, r), scale * 0.5f);
  }
};
template <bool kRight>
struct PickOf2 {
  static float scalar(float l, float r) { return kRight ? r : l; }
  ZALTO_AVX2 static __m256 avx2(__m256 l, __m256 r) { return kRight ? r : l; }
  ZALTO_AVX2 static __m256 narrow_avx2(__m256i pairs, float scale) {
    const __m256i word = kRight ? pairs : _mm256_slli_epi32(pairs, 16);
    return scaled_avx2(_mm256_srai_epi32(word, 16), scale);
  }
  ZALTO_AVX512 static __m512 narrow_avx512(__m512i l, __m512i r, float scale) {
    return scaled_avx512(kRight ? r : l, scale);
  }
};

template <class E>
ZALTO_AVX2 __m256 load8_avx2(const typename E::T* p) {
  if constexpr (std::is_same_v<typename E::T, float>) return _mm256_loadu_ps(p);
  else return Vec<E>::avx2(p);
}

template <class E, class Op>
ZALTO_AVX2 void stereo_avx2(const typename E::T* __restrict src, std::size_t frames,
                            float* __restrict dst) {
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 a = load8_avx2<E>(src + 2 * i);
    const __m256 b = load8_avx2<E>(src + 2 * i + 8);
    // Within each 128-bit lane the shuffle takes frames 0 1 4 5 | 2 3 6 7; the permute orders them.
    const __m256 l = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    const __m256 r = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    _mm256_storeu_ps(dst + i, Op::avx2(l, r));
  }
  for (; i < frames; ++i) dst[i] = Op::scalar(E::f(src[2 * i]), E::f(src[2 * i + 1]));
}

// 8- and 16-bit stereo: eight frames as left/right pairs of signed words, one frame a dword.
template <class E, class Op>
ZALTO_AVX2 void stereo_narrow_avx2(const typename E::T* __restrict src, std::size_t frames,
                                   float* __restrict dst) {
  constexpr float kScale = sizeof(typename E::T) == 1 ? 0x1p-7f : 0x1p-15f;
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const auto* at = reinterpret_cast<const __m128i*>(src + 2 * i);
    __m256i pairs;
    if constexpr (std::is_same_v<E, FromI8>) {
      pairs = _mm256_cvtepi8_epi16(_mm_loadu_si128(at));
    } else if constexpr (std::is_same_v<E, FromU8>) {
      pairs = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(at)), _mm256_set1_epi16(128));
    } else if constexpr (std::is_same_v<E, FromI16>) {
      pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    } else {
      pairs = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                               _mm256_set1_epi16(static_cast<short>(0x8000)));
    }
    _mm256_storeu_ps(dst + i, Op::narrow_avx2(pairs, kScale));
  }
  for (; i < frames; ++i) dst[i] = Op::scalar(E::f(src[2 * i]), E::f(src[2 * i + 1]));
}

// 8- and 16-bit stereo, sixteen frames per step with AVX-512 F alone: each frame widened to a
// dword (its two 8-bit samples in the low word, or its two 16-bit samples), the samples taken
// out of it by shifts. Half the steps of the AVX2 form, whose byte-to-word widening bounds it.
// No fused multiply-add for the midpoint: 512-bit FMA here slowed the whole process, memcpy
// included, by a fifth on the AVX-512 machine measured.
template <class E, class Op>
ZALTO_AVX512 void stereo_narrow_avx512(const typename E::T* __restrict src, std::size_t frames,
                                       float* __restrict dst) {
  constexpr int kBits = sizeof(typename E::T) == 1 ? 8 : 16;
  constexpr float kScale = kBits == 8 ? 0x1p-7f : 0x1p-15f;
  // U8 widens unsigned and subtracts its midpoint after scaling, a step less than flipping the
  // sign bits; U16 flips them, which measures faster there.
  constexpr bool kOffset = std::is_same_v<E, FromU8>;
  // The zero-masked forms, as above.
  constexpr __mmask16 kAll = 0xFFFF;
  std::size_t i = 0;
  for (; i + 16 <= frames; i += 16) {
    __m512i pairs;
    if constexpr (kBits == 8) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
      pairs = kOffset ? _mm512_maskz_cvtepu16_epi32(kAll, bytes)
                      : _mm512_maskz_cvtepi16_epi32(kAll, bytes);
    } else {
      pairs = _mm512_loadu_si512(src + 2 * i);
      if constexpr (std::is_same_v<E, FromU16>)
        pairs = _mm512_xor_si512(pairs, _mm512_set1_epi32(static_cast<int>(0x80008000u)));
    }
    __m512i left, right;
    if constexpr (kOffset) {
      left = _mm512_and_si512(pairs, _mm512_set1_epi32((1 << kBits) - 1));
      right = _mm512_maskz_srli_epi32(kAll, pairs, kBits);
    } else {
      left = _mm512_maskz_srai_epi32(kAll, _mm512_maskz_slli_epi32(kAll, pairs, 32 - kBits),
                                     32 - kBits);
      right = _mm512_maskz_srai_epi32(kAll, pairs, kBits);
    }
    __m512 out = Op::narrow_avx512(left, right, kScale);
    // The midpoint, -1 once scaled: the sum is exact, so it rounds once as the scalar form does.
    if constexpr (kOffset) out = _mm512_add_ps(out, _mm512_set1_ps(-1.0f));
    _mm512_storeu_ps(dst + i, out);
  }
  stereo_narrow_avx2<E, Op>(src + 2 * i, frames - i, dst + i);
}

// 64-bit stereo with AVX-512's direct conversion, then split as on the AVX2 path.
template <class E, class Op>
ZALTO_AVX512 void stereo_wide_avx512(const typename E::T* __restrict src, std::size_t frames,
                                     float* __restrict dst) {
  const __m512i flip = _mm512_set1_epi64(
      std::is_same_v<E, FromU64> ? static_cast<long long>(0x8000000000000000u) : 0);
  const __m256 scale = _mm256_set1_ps(0x1p-63f);
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 a = _mm256_mul_ps(
        _mm512_cvtepi64_ps(_mm512_xor_si512(_mm512_loadu_si512(src + 2 * i), flip)), scale);
    const __m256 b = _mm256_mul_ps(
        _mm512_cvtepi64_ps(_mm512_xor_si512(_mm512_loadu_si512(src + 2 * i + 8), flip)), scale);
    const __m256 l = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    const __m256 r = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    _mm256_storeu_ps(dst + i, Op::avx2(l, r));
  }
  for (; i < frames; ++i) dst[i] = Op::scalar(E::f(src[2 * i]), E::f(src[2 * i + 1]));
}

// Whether `path` has vectors for the encoding: the 64-bit ones only with AVX-512.
template <class E>
bool has_vectors(ConvertPath path) {
  if constexpr (kWide<E>) return path == ConvertPath::Avx512;
  return path != ConvertPath::Scalar;
}

// Stereo on a path with vectors for the encoding (AVX-512 for the 64-bit ones).
template <class E, class Op>
void stereo_on(ConvertPath path, const typename E::T* src, std::size_t frames, float* dst) {
  if constexpr (kNarrow<E>) {
    if (path == ConvertPath::Avx512) return stereo_narrow_avx512<E, Op>(src, frames, dst);
    stereo_narrow_avx2<E, Op>(src, frames, dst);
  } else if constexpr (kWide<E>) stereo_wide_avx512<E, Op>(src, frames, dst);
  else stereo_avx2<E, Op>(src, frames, dst);
}

#endif  // ZALTO_CONVERT_X86

// Converts a run on `path`; a path this CPU lacks has been narrowed by the caller.
template <class E>
void convert_on(ConvertPath path, const typename E::T* src, std::size_t n, float* dst) {
#if ZALTO_CONVERT_X86
  if (path == ConvertPath::Avx512) return convert_avx512<E>(src, n, dst);
  if (path == ConvertPath::Avx2) return convert_avx2<E>(src, n, dst);
#endif
  (void)path;
  convert_scalar<E>(src, n, dst);
}

// The reductions of a frame to one value convert the frames' samples in runs into a buffer on
// the stack first, then reduce the f32 values in the scalar definition's order.
constexpr std::size_t kChunkSamples = 1024;

template <class E, class Reduce>
void reduce_in_chunks(ConvertPath path, const typename E::T* src, std::size_t frames,
                      std::size_t channels, float* dst, Reduce&& reduce) {
  if constexpr (std::is_same_v<typename E::T, float>) {
    (void)path;
    reduce(src, frames, dst);
  } else {
    alignas(32) float chunk[kChunkSamples];
    const std::size_t per_chunk = kChunkSamples / channels;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(per_chunk, frames - done);
      convert_on<E>(path, src + done * channels, n * channels, chunk);
      reduce(chunk, n, dst + done);
      done += n;
    }
  }
}

ConvertPath runnable(ConvertPath path) noexcept {
  if (path == ConvertPath::Avx512 && !can_run(ConvertPath::Avx512)) path = ConvertPath::Avx2;
  if (path == ConvertPath::Avx2 && !can_run(ConvertPath::Avx2)) path = ConvertPath::Scalar;
  return path;
}

}  // namespace

std::size_t sample_bytes(SampleEncoding encoding) {
  std::size_t bytes = 0;
  with_encoding(encoding, [&](auto e) { bytes = sizeof(typename decltype(e)::T); });
  return bytes;
}

bool can_run(ConvertPath path) noexcept {
  switch (path) {
    case ConvertPath::Scalar: return true;
#if ZALTO_CONVERT_X86
    // Reads the CPU model libgcc fills in at start-up: a load and a bit test.
    case ConvertPath::Avx2: return __builtin_cpu_supports("avx2");
    case ConvertPath::Avx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512dq");
#else
    case ConvertPath::Avx2:
    case ConvertPath::Avx512: return false;
#endif
  }
  return false;
}

ConvertPath best_convert_path() noexcept {
  if (can_run(ConvertPath::Avx512)) return ConvertPath::Avx512;
  if (can_run(ConvertPath::Avx2)) return ConvertPath::Avx2;
  return ConvertPath::Scalar;
}

void convert_samples(SampleEncoding encoding, const void* src, std::size_t count, float* dst,
                     ConvertPath path) noexcept {
  path = runnable(path);
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    convert_on<E>(path, static_cast<const typename E::T*>(src), count, dst);
  });
}

void average_frames(SampleEncoding encoding, const void* src, std::size_t first_frame,
                    std::size_t frames, std::size_t channels, float* dst,
                    ConvertPath path) noexcept {
  path = runnable(path);
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    const auto* at = static_cast<const typename E::T*>(src) + first_frame * channels;
#if ZALTO_CONVERT_X86
    if (has_vectors<E>(path) && channels == 2) return stereo_on<E, MeanOf2>(path, at, frames, dst);
    if (has_vectors<E>(path) && channels <= kChunkSamples) {
      const float divisor = static_cast<float>(channels);
      reduce_in_chunks<E>(path, at, frames, channels, dst,
                          [&](const float* f, std::size_t n, float* out) {
                            for (std::size_t i = 0; i < n; ++i) {
                              float sum = 0.0f;
                              for (std::size_t c = 0; c < channels; ++c) sum += f[i * channels + c];
                              out[i] = sum / divisor;
                            }
                          });
      return;
    }
#endif
    average_scalar<E>(at, frames, channels, dst);
  });
}

void pick_channel(SampleEncoding encoding, const void* src, std::size_t first_frame,
                  std::size_t frames, std::size_t channels, std::size_t channel, float* dst,
                  ConvertPath path) noexcept {
  path = runnable(path);
  with_encoding(encoding, [&](auto e) {
    using E = decltype(e);
    const auto* at = static_cast<const typename E::T*>(src) + first_frame * channels;
#if ZALTO_CONVERT_X86
    // Converting every channel and keeping one pays off while the frames are narrow.
    if (has_vectors<E>(path) && channels == 2) {
      if (channel == 0) return stereo_on<E, PickOf2<false>>(path, at, frames, dst);
      return stereo_on<E, PickOf2<true>>(path, at, frames, dst);
    }
    if (has_vectors<E>(path) && channels <= 4) {
      reduce_in_chunks<E>(path, at, frames, channels, dst,
                          [&](const float* f, std::size_t n, float* out) {
                            for (std::size_t i = 0; i < n; ++i) out[i] = f[i * channels + channel];
                          });
      return;
    }
#endif
    pick_scalar<E>(at + channel, frames, channels, dst);
  });
}

}  // namespace zalto::recorder
