/*
 * Reads the start of a GGUF file, the header and then the metadata pairs, and stops before
 * anything that follows them. Input turns the stream into little-endian numbers and
 * length-prefixed strings, read_value builds one typed value from them, and read_gguf collects the
 * values by key. A short read or an unknown type ends the whole read with a format error. The
 * meta_ functions then look up a key and give an empty answer when it is missing or has another
 * type.
 */
#include "gguf_reader.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "kelvano.h"

namespace kelvano_impl {
namespace {

// These limits are checked before a count taken from the file is used, so a damaged length cannot
// ask for a huge allocation or a near endless loop. The string limit is 64 MiB.
constexpr std::uint64_t kMaxString = 1ull << 26;
constexpr std::uint64_t kMaxArray = 1ull << 24;
constexpr std::uint64_t kMaxPairs = 1000000;

class Input {
 public:
  explicit Input(std::ifstream& in) : in_(in) {}
  // Fewer than n bytes counts as failure, even if some were read.
  bool bytes(void* out, std::size_t n) {
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }
  template <class T>
  bool le(T& v) {
    unsigned char b[sizeof(T)];
    if (!bytes(b, sizeof(T))) return false;
    std::uint64_t x = 0;
    // Built byte by byte, so the result does not depend on the host's byte order: bytes 01 02 give
    // 0x0201, which is 513.
    for (std::size_t i = 0; i < sizeof(T); ++i) x |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    v = static_cast<T>(x);
    return true;
  }
  bool string(std::string& s) {
    std::uint64_t n = 0;
    if (!le(n) || n > kMaxString) return false;
    s.resize(n);
    return n == 0 || bytes(s.data(), n);
  }

 private:
  std::ifstream& in_;
};

// Integers and bools land in `bits`, floats in `real`, strings in `text` and arrays in `elements`.
// On false, `v` may be partly filled and the stream has moved on, so the caller has to stop.
bool read_value(Input& in, std::uint32_t type, MetaValue& v, int depth) {
  v.type = type;
  switch (type) {
    case 0:
    case 7: {
      std::uint8_t x;
      if (!in.le(x)) return false;
      v.bits = x;
      return true;
    }
    case 1: {
      std::uint8_t x;
      if (!in.le(x)) return false;
      // The step through a signed type extends the sign: byte 0xFF becomes -1 and fills all 64
      // bits, so meta_integer gets -1 back rather than 255.
      v.bits = static_cast<std::uint64_t>(static_cast<std::int8_t>(x));
      return true;
    }
    case 2: {
      std::uint16_t x;
      if (!in.le(x)) return false;
      v.bits = x;
      return true;
    }
    case 3: {
      std::uint16_t x;
      if (!in.le(x)) return false;
      v.bits = static_cast<std::uint64_t>(static_cast<std::int16_t>(x));
      return true;
    }
    case 4: {
      std::uint32_t x;
      if (!in.le(x)) return false;
      v.bits = x;
      return true;
    }
    case 5: {
      std::uint32_t x;
      if (!in.le(x)) return false;
      v.bits = static_cast<std::uint64_t>(static_cast<std::int32_t>(x));
      return true;
    }
    case 6: {
      std::uint32_t x;
      if (!in.le(x)) return false;
      float f;
      // Copies the bit pattern; a cast from the integer would convert its value instead.
      std::memcpy(&f, &x, 4);
      v.real = f;
      return true;
    }
    case 8: return in.string(v.text);
    case 9: {
      std::uint64_t n = 0;
      // Arrays of arrays are refused, both by depth and by element type, which limits the
      // recursion to one level.
      if (depth > 0 || !in.le(v.element_type) || !in.le(n) || n > kMaxArray ||
          v.element_type == 9 || v.element_type > 12)
        return false;
      // Grown as read: a forged count ends at the end of the file, not in one allocation.
      for (std::uint64_t i = 0; i < n; ++i) {
        MetaValue e;
        if (!read_value(in, v.element_type, e, depth + 1)) return false;
        v.elements.push_back(std::move(e));
      }
      return true;
    }
    case 10:
    case 11: return in.le(v.bits);
    case 12: {
      std::uint64_t x;
      if (!in.le(x)) return false;
      std::memcpy(&v.real, &x, 8);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// `out` is filled as the reading goes and is not cleared first, so after a format error it can
// hold the pairs read so far.
std::int32_t read_gguf(const std::string& path, GgufInfo& out) {
  struct stat st {};
  // The type is checked before opening, because a directory can open without error and a pipe
  // could block.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return KELVANO_ERR_FILE_NOT_FOUND;
  std::ifstream file(path, std::ios::binary);
  if (!file) return KELVANO_ERR_FILE_NOT_FOUND;
  Input in(file);
  char magic[4];
  std::uint64_t pairs = 0;
  // The order of these tests is the order of the fields in the file, since each read moves the
  // stream forward.
  if (!in.bytes(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0 || !in.le(out.version) ||
      (out.version != 2 && out.version != 3) || !in.le(out.tensor_count) || !in.le(pairs) ||
      pairs > kMaxPairs)
    return KELVANO_ERR_MODEL_FORMAT;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    std::string key;
    std::uint32_t type = 0;
    MetaValue value;
    if (!in.string(key) || !in.le(type) || !read_value(in, type, value, 0))
      return KELVANO_ERR_MODEL_FORMAT;
    out.metadata[key] = std::move(value);
  }
  return KELVANO_OK;
}

std::optional<std::string> meta_string(const GgufInfo& info, const std::string& key) {
  auto it = info.metadata.find(key);
  if (it == info.metadata.end() || it->second.type != 8) return std::nullopt;
  return it->second.text;
}

std::optional<std::int64_t> meta_integer(const GgufInfo& info, const std::string& key) {
  auto it = info.metadata.find(key);
  if (it == info.metadata.end() || !it->second.is_integer()) return std::nullopt;
  return static_cast<std::int64_t>(it->second.bits);
}

// Takes integer types as well as bools: any value other than zero is true.
std::optional<bool> meta_flag(const GgufInfo& info, const std::string& key) {
  auto v = meta_integer(info, key);
  if (!v) return std::nullopt;
  return *v != 0;
}

// A missing key, a value of another type and an empty array all give an empty list, so the caller
// cannot tell them apart.
std::vector<std::string> meta_strings(const GgufInfo& info, const std::string& key) {
  std::vector<std::string> out;
  auto it = info.metadata.find(key);
  if (it == info.metadata.end() || it->second.type != 9 || it->second.element_type != 8) return out;
  for (const auto& e : it->second.elements) out.push_back(e.text);
  return out;
}

}  // namespace kelvano_impl
