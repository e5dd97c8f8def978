#pragma once
// Models of an earlier on-disk format that the program no longer offers. Their folders and
// files may still lie in the models folder of an upgraded installation; the table names them
// and the catalog repository of each one's replacement. A constant table, safe from any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/format/record.h"

namespace noru {

struct RetiredModelRow {
  std::string_view id;
  std::string_view name;
  std::span<const std::string_view> on_disk_names;  // files or folders in the models folder
  std::string_view replacement_repo;                // the replacement's catalog repository
  std::uint64_t size_mb = 0;
};

extern const std::array<RetiredModelRow, 11> RETIRED_MODELS;

// The row of `id` (exact, case-sensitive), or null.
const RetiredModelRow* find_retired_model(std::string_view id);

// A retired ONNX model found on disk, as the web UI receives it.
struct RetiredModel {
  std::string id;
  std::string name;
  std::uint64_t size_mb = 0;
  std::string replacement_repo;

  friend bool operator==(const RetiredModel&, const RetiredModel&) = default;
};
constexpr auto describe(const RetiredModel*) {
  using format::field;
  using R = RetiredModel;
  return format::record("RetiredModel", field("id", &R::id), field("name", &R::name),
                        field("size_mb", &R::size_mb),
                        field("replacement_repo", &R::replacement_repo))
      .documented(" A retired ONNX model found on disk.");
}

RetiredModel retired_model(const RetiredModelRow& row);
// {"id":..,"name":..,"size_mb":..,"replacement_repo":..}
std::string retired_model_json(const RetiredModel& model);

}  // namespace noru
