/*
 * Looks up a sample type's name and byte size in one table, giving "Unknown" and 0 for values
 * beyond it.
 */
#include "zalto_audiohost/traits.h"

#include <array>

namespace zalto::audiohost {
namespace {

struct TypeInfo {
  std::string_view name;
  std::uint32_t bytes;
};

// Rows must stay in SampleType's numeric order, since both lookups index by it. 24-bit types take
// 4 bytes each.
constexpr std::array<TypeInfo, 15> kTypes = {{
    {"I8", 1},
    {"I16", 2},
    {"I24", 4},
    {"I32", 4},
    {"I64", 8},
    {"U8", 1},
    {"U16", 2},
    {"U24", 4},
    {"U32", 4},
    {"U64", 8},
    {"F32", 4},
    {"F64", 8},
    {"DsdU8", 1},
    {"DsdU16", 2},
    {"DsdU32", 4},
}};

}  // namespace

std::string_view sample_type_name(SampleType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kTypes.size() ? kTypes[i].name : "Unknown";
}

std::uint32_t sample_bytes(SampleType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kTypes.size() ? kTypes[i].bytes : 0;
}

}  // namespace zalto::audiohost
