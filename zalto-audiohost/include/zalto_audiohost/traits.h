#pragma once
// The host's stream vocabulary: sample encodings, requested stream parameters and a device's
// default format. Plain values, safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zalto::audiohost {

// The encodings the host knows, in its own numbering.
enum class SampleType : std::uint8_t {
  I8 = 0,
  I16 = 1,
  I24 = 2,  // a 24-bit value right-justified in a signed 32-bit word
  I32 = 3,
  I64 = 4,
  U8 = 5,
  U16 = 6,
  U24 = 7,
  U32 = 8,
  U64 = 9,
  F32 = 10,
  F64 = 11,
  DsdU8 = 12,
  DsdU16 = 13,
  DsdU32 = 14,
};

// "I24", "DsdU8"; "Unknown" outside the list.
std::string_view sample_type_name(SampleType type);
// Bytes of one sample in the buffers handed to the data callback (I24 and U24: 4).
std::uint32_t sample_bytes(SampleType type);

// The types in the capture library's numbering of its typed samples.
inline constexpr SampleType kCaptureVariants[12] = {
    SampleType::U8,  SampleType::I8,  SampleType::U16, SampleType::I16,
    SampleType::U24, SampleType::I24, SampleType::U32, SampleType::I32,
    SampleType::U64, SampleType::I64, SampleType::F32, SampleType::F64,
};

// The capture library's number for a type's typed samples; none for the DSD types.
constexpr std::optional<std::uint8_t> capture_variant(SampleType type) {
  for (std::uint8_t i = 0; i < 12; ++i)
    if (kCaptureVariants[i] == type) return i;
  return std::nullopt;
}
// The type of a capture library number; none outside 0 to 11.
constexpr std::optional<SampleType> sample_type_of_variant(std::uint8_t variant) {
  if (variant >= 12) return std::nullopt;
  return kCaptureVariants[variant];
}

// The endpoint buffer the caller asks for: let the system choose, or a frame count.
struct BufferRequest {
  enum class Tag : std::uint8_t { Default = 0, Fixed = 1 } tag = Tag::Default;
  std::uint32_t frames = 0;  // Fixed only

  static BufferRequest system_default() { return {}; }
  static BufferRequest fixed(std::uint32_t frames) { return {Tag::Fixed, frames}; }
  friend bool operator==(const BufferRequest&, const BufferRequest&) = default;
};

struct StreamParams {
  BufferRequest buffer_size;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const StreamParams&, const StreamParams&) = default;
};

// The frame counts an endpoint buffer may have, when the device says.
struct BufferRange {
  enum class Tag : std::uint8_t { Range = 0, Unspecified = 1 } tag = Tag::Unspecified;
  std::uint32_t min = 0;
  std::uint32_t max = 0;

  static BufferRange range(std::uint32_t min, std::uint32_t max) { return {Tag::Range, min, max}; }
  static BufferRange unspecified() { return {}; }
  friend bool operator==(const BufferRange&, const BufferRange&) = default;
};

struct DeviceFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BufferRange buffer_range;
  SampleType sample_type = SampleType::F32;
  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

}  // namespace zalto::audiohost
