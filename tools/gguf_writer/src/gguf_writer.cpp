/*
 * Builds a complete GGUF image in memory and writes it to disk in one go. A `Value` holds a scalar
 * as a 64-bit pattern, a string as text and an array as nested values, and is cut to its encoded
 * width only when appended. The image is laid out as header, metadata, tensor descriptions and
 * then tensor data. The descriptions are written before the data, so their offsets are computed
 * ahead and must match the padding added later.
 */
#include "gguf_writer/gguf_writer.h"

#include <bit>
#include <fstream>

namespace noru::gguf {
namespace {

// Shared by the offset calculation and the padding in `gguf_bytes`, which must round alike.
constexpr std::size_t kAlignment = 32;

// Writes the lowest `bytes` bytes, least significant first, whatever the host's byte order: 0x1234
// with 2 bytes gives 34 12. Higher bits are dropped.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_string(std::string& out, const std::string& s) {
  put_le(out, s.size(), 8);
  out += s;
}

// Strings and arrays have no fixed width. The 0 is not used for them, since `append_to` handles
// both before it asks.
int width_of(ValueType type) {
  switch (type) {
    case ValueType::UInt8:
    case ValueType::Int8:
    case ValueType::Bool: return 1;
    case ValueType::UInt16:
    case ValueType::Int16: return 2;
    case ValueType::UInt32:
    case ValueType::Int32:
    case ValueType::Float32: return 4;
    case ValueType::UInt64:
    case ValueType::Int64:
    case ValueType::Float64: return 8;
    case ValueType::String:
    case ValueType::Array: return 0;
  }
  return 0;
}

}  // namespace

Value Value::fixed(ValueType type, std::uint64_t bits) {
  Value v;
  v.type_ = type;
  v.bits_ = bits;
  return v;
}

// The bit pattern is kept, not the number converted, so negative zero and NaN payloads can be
// stored as well.
Value Value::f32(float v) { return fixed(ValueType::Float32, std::bit_cast<std::uint32_t>(v)); }
Value Value::f64(double v) { return fixed(ValueType::Float64, std::bit_cast<std::uint64_t>(v)); }

Value Value::string(std::string s) {
  Value v;
  v.type_ = ValueType::String;
  v.text_ = std::move(s);
  return v;
}

// The elements are not compared with `element_type`, so a mismatch is carried into the file as
// given.
Value Value::array(ValueType element_type, std::vector<Value> elements) {
  Value v;
  v.type_ = ValueType::Array;
  v.element_type_ = element_type;
  v.elements_ = std::move(elements);
  return v;
}

Value Value::strings(const std::vector<std::string>& items) {
  std::vector<Value> elements;
  for (const auto& s : items) elements.push_back(string(s));
  return array(ValueType::String, std::move(elements));
}

void Value::append_to(std::string& out) const {
  switch (type_) {
    case ValueType::String: put_string(out, text_); return;
    // Elements follow without type codes of their own, each at its own width: a `u32` inside an
    // array declared as UInt8 still takes 4 bytes. A nested array writes its own element type and
    // count first.
    case ValueType::Array:
      put_le(out, static_cast<std::uint32_t>(element_type_), 4);
      put_le(out, elements_.size(), 8);
      for (const auto& e : elements_) e.append_to(out);
      return;
    default: put_le(out, bits_, width_of(type_));
  }
}

std::string gguf_bytes(const GgufFile& file) {
  std::string out = "GGUF";
  put_le(out, file.version, 4);
  put_le(out, file.tensors.size(), 8);
  put_le(out, file.metadata.size(), 8);
  for (const auto& [key, value] : file.metadata) {
    put_string(out, key);
    put_le(out, static_cast<std::uint32_t>(value.type()), 4);
    value.append_to(out);
  }
  // Offsets count from the start of the aligned data section, not from the start of the file.
  std::uint64_t offset = 0;
  for (const auto& t : file.tensors) {
    put_string(out, t.name);
    put_le(out, t.dims.size(), 4);
    for (auto d : t.dims) put_le(out, d, 8);
    put_le(out, 0, 4);  // F32
    put_le(out, offset, 8);
    // The size comes from the data, not from `dims`. Four floats take 16 bytes, which round up to
    // 32, so the next tensor starts at 32.
    const std::uint64_t bytes = t.data.size() * 4;
    offset += (bytes + kAlignment - 1) / kAlignment * kAlignment;
  }
  // Without tensors the file ends right after the metadata, with no padding.
  if (!file.tensors.empty()) {
    out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, '\0');
    for (const auto& t : file.tensors) {
      for (float f : t.data) put_le(out, std::bit_cast<std::uint32_t>(f), 4);
      // Pads after every tensor, the last included, so each one starts where its offset says.
      out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, '\0');
    }
  }
  return out;
}

Status write_gguf(const std::filesystem::path& path, const GgufFile& file) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(ErrorKind::Io, "cannot create {}", path.string());
  out << gguf_bytes(file);
  // Flushing here brings out write errors that buffering would otherwise hide until the stream is
  // destroyed.
  if (!out.flush()) return fail(ErrorKind::Io, "cannot write {}", path.string());
  return {};
}

GgufFile speech_model(std::string name, std::string architecture,
                      std::vector<std::string> languages, bool streaming, bool translate,
                      bool lang_detect) {
  GgufFile file;
  file.metadata = {
      {"general.name", Value::string(std::move(name))},
      {"general.architecture", Value::string(std::move(architecture))},
      {"general.languages", Value::strings(languages)},
      {"stt.capability.streaming", Value::boolean(streaming)},
      {"stt.capability.translate", Value::boolean(translate)},
      {"stt.capability.lang_detect", Value::boolean(lang_detect)},
  };
  // The 2 by 2 shape matches the four values.
  file.tensors.push_back({"encoder.weight", {2, 2}, {0.5f, -0.5f, 0.25f, -0.25f}});
  return file;
}

}  // namespace noru::gguf
