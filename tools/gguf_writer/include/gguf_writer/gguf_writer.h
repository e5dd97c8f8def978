#pragma once
// Writes GGUF files (v2 or v3) with chosen metadata and a tiny F32 tensor section, for
// test models. The writer does what it is told: an array may hold elements of another
// type than it declares, so tests can build files a reader must refuse.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace noru::gguf {

// The published GGUF value type codes.
enum class ValueType : std::uint32_t {
  UInt8 = 0,
  Int8 = 1,
  UInt16 = 2,
  Int16 = 3,
  UInt32 = 4,
  Int32 = 5,
  Float32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  UInt64 = 10,
  Int64 = 11,
  Float64 = 12,
};

class Value {
 public:
  static Value u8(std::uint8_t v) { return fixed(ValueType::UInt8, v); }
  static Value i8(std::int8_t v) { return fixed(ValueType::Int8, static_cast<std::uint8_t>(v)); }
  static Value u16(std::uint16_t v) { return fixed(ValueType::UInt16, v); }
  static Value i16(std::int16_t v) {
    return fixed(ValueType::Int16, static_cast<std::uint16_t>(v));
  }
  static Value u32(std::uint32_t v) { return fixed(ValueType::UInt32, v); }
  static Value i32(std::int32_t v) {
    return fixed(ValueType::Int32, static_cast<std::uint32_t>(v));
  }
  static Value f32(float v);
  static Value boolean(bool v) { return fixed(ValueType::Bool, v ? 1 : 0); }
  static Value u64(std::uint64_t v) { return fixed(ValueType::UInt64, v); }
  static Value i64(std::int64_t v) {
    return fixed(ValueType::Int64, static_cast<std::uint64_t>(v));
  }
  static Value f64(double v);
  static Value string(std::string v);
  static Value array(ValueType element_type, std::vector<Value> elements);
  static Value strings(const std::vector<std::string>& v);

  ValueType type() const { return type_; }
  // The value's bytes as they follow its type code.
  void append_to(std::string& out) const;

 private:
  static Value fixed(ValueType type, std::uint64_t bits);

  ValueType type_ = ValueType::UInt8;
  std::uint64_t bits_ = 0;
  std::string text_;
  ValueType element_type_ = ValueType::UInt8;
  std::vector<Value> elements_;
};

struct Tensor {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::vector<float> data;  // F32, product of dims elements
};

struct GgufFile {
  std::uint32_t version = 3;
  std::vector<std::pair<std::string, Value>> metadata;  // written in this order
  std::vector<Tensor> tensors;                          // data aligned to 32 bytes
};

std::string gguf_bytes(const GgufFile& file);
Status write_gguf(const std::filesystem::path& path, const GgufFile& file);

// A small speech model: name, architecture, languages and the three capability flags.
GgufFile speech_model(std::string name, std::string architecture,
                      std::vector<std::string> languages, bool streaming = false,
                      bool translate = false, bool lang_detect = false);

}  // namespace noru::gguf
