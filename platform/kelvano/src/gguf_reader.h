#pragma once
// The engine's own reader of a model file's header and metadata.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvano_impl {

struct MetaValue {
  std::uint32_t type = 0;  // GGUF type code
  std::uint64_t bits =
      0;  // integers and bools as read (sign-extended), floats as doubles in `real`
  double real = 0;
  std::string text;
  std::uint32_t element_type = 0;
  std::vector<MetaValue> elements;

  bool is_integer() const { return type <= 5 || type == 7 || type == 10 || type == 11; }
};

struct GgufInfo {
  std::uint32_t version = 0;
  std::uint64_t tensor_count = 0;
  std::map<std::string, MetaValue> metadata;  // the last occurrence of a key wins
};

// 0 and the info, or a kelvano status (file not found, model format).
std::int32_t read_gguf(const std::string& path, GgufInfo& out);

std::optional<std::string> meta_string(const GgufInfo& info, const std::string& key);
std::optional<std::int64_t> meta_integer(const GgufInfo& info, const std::string& key);
std::optional<bool> meta_flag(const GgufInfo& info, const std::string& key);
std::vector<std::string> meta_strings(const GgufInfo& info, const std::string& key);

}  // namespace kelvano_impl
