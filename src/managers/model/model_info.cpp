#include "managers/model/model_info.h"

#include <algorithm>

#include "core/format/debug.h"
#include "core/json/json.h"

namespace noru {

void write_value(json::Sink& out, const ModelSource& source) {
  if (source.is_local()) {
    out.string("Local");
    return;
  }
  out.begin_object();
  if (const auto* url = source.url()) {
    out.key("Url");
    json::write_record(out, *url);
  } else {
    out.key("HuggingFace");
    json::write_record(out, *source.hugging_face());
  }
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
    std::string normal = (code == "zh-Hans" || code == "zh-Hant") ? std::string("zh") : code;
    // Lists are a few dozen codes at most: a linear search beats building a set.
    if (std::find(out.begin(), out.end(), normal) == out.end()) out.push_back(std::move(normal));
  }
  return out;
}

}  // namespace noru
