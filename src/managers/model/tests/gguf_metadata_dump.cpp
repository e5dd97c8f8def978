// Prints what the GGUF metadata reader makes of each file named on the command line, one JSON
// object per line, for the cross-check against an independent GGUF parser.

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "managers/model/gguf.h"

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const noru::GgufMetadata m = noru::read_gguf_metadata(argv[i]);
    nlohmann::json out = nlohmann::json::object();
    out["name"] = or_null(m.name);
    out["architecture"] = or_null(m.architecture);
    out["variant"] = or_null(m.variant);
    out["languages"] = or_null(m.languages);
    out["streaming"] = or_null(m.streaming);
    out["translate"] = or_null(m.translate);
    out["lang_detect"] = or_null(m.lang_detect);
    std::printf("%s\n", noru::json::to_text(out).c_str());
  }
  return 0;
}
