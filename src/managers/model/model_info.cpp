/*
 * Turns registry records into JSON and debug text and tidies language lists. The writers take
 * their names and shapes from the field tables, so a new field or source kind is added there, and
 * the text follows.
 */
#include "managers/model/model_info.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/format/debug.h"
#include "core/json/json.h"

namespace noru {

void write_value(json::Sink& out, const ModelSource& source) {
  constexpr const auto& table = format::kTable<ModelSource>;
  const std::size_t index = source.value.index();
  // A kind without fields is written as a bare string, "Local"; the others become an object with
  // the kind as its one key.
  if (table.shapes[index] == format::Shape::Unit) {
    out.string(table.names[index]);
    return;
  }
  out.begin_object();
  out.key(table.names[index]);
  std::visit(
      [&](const auto& alternative) {
        // Settled per type at compile time, since `Local` has no field table to write from.
        if constexpr (format::DescribedRecord<std::decay_t<decltype(alternative)>>)
          json::write_record(out, alternative);
      },
      source.value);
  out.end_object();
}

std::string model_info_json(const ModelInfo& info) {
  return json::write_to_text([&](json::Sink& out) { json::write_record(out, info); });
}

std::string model_infos_json(const std::vector<ModelInfo>& infos) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, infos); });
}

std::string model_info_debug(const ModelInfo& info) { return format::debug_text(info); }

std::vector<std::string> normalize_language_codes(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (const std::string& code : codes) {
    // Mapped before the search, so "zh-Hans", "en", "zh-Hant" gives "zh", "en".
    std::string normal = (code == "zh-Hans" || code == "zh-Hant") ? std::string("zh") : code;
    // Lists are a few dozen codes at most: a linear search beats building a set.
    if (std::find(out.begin(), out.end(), normal) == out.end()) out.push_back(std::move(normal));
  }
  return out;
}

}  // namespace noru
