#pragma once
// The model registry's records: where a model comes from (`ModelSource`) and one registry
// entry (`ModelInfo`), with the JSON form the web UI reads and the debug form of log lines,
// both driven by one field table. Plain values, safe to copy between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/format/record.h"

namespace noru::json {
class Sink;
}

namespace noru {

// Where a model comes from and how it is obtained: the routing discriminant for downloads and
// for finding the file on disk.
struct ModelSource {
  // A direct HTTP download; the file is verified against `sha256` when there is one.
  struct Url {
    std::string url;
    std::optional<std::string> sha256;
    friend bool operator==(const Url&, const Url&) = default;
  };
  // A file of a hub repository at a revision, kept in the shared hub cache; the file within
  // the repository is the entry's `filename`.
  struct HuggingFace {
    std::string repo_id;
    std::string revision;
    friend bool operator==(const HuggingFace&, const HuggingFace&) = default;
  };
  // Already on disk; nothing to download.
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };

  std::variant<Url, HuggingFace, Local> value = Local{};

  const Url* url() const { return std::get_if<Url>(&value); }
  const HuggingFace* hugging_face() const { return std::get_if<HuggingFace>(&value); }
  bool is_local() const { return std::holds_alternative<Local>(value); }

  friend bool operator==(const ModelSource&, const ModelSource&) = default;
};

// One registry entry. The field order is the order of the JSON keys and of the debug form.
struct ModelInfo {
  std::string id;  // also the registry key
  std::string name;
  std::string description;
  std::string filename;  // in the models folder, or in the repository for HuggingFace
  ModelSource source;
  std::uint64_t size_mb = 0;  // whole mebibytes
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;  // bytes of an unfinished download on disk
  float accuracy_score = 0;
  float speed_score = 0;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool is_custom = false;
  bool supports_streaming = false;
  bool supports_language_detection = false;

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// The registry: model id to entry. The discovery scans fill one handed to them.
using ModelRegistry = std::unordered_map<std::string, ModelInfo>;

// The compact JSON of one record: 18 keys in order, scores in their shortest f32 form (null
// when not finite), `source` as {"Url":{"url":..,"sha256":..}}, {"HuggingFace":{..}} or
// "Local".
std::string model_info_json(const ModelInfo& info);
// A JSON array of records, in the given order.
std::string model_infos_json(const std::vector<ModelInfo>& infos);
// `ModelInfo { id: "small", ..., source: Url { url: "..", sha256: Some("..") }, ... }`.
std::string model_info_debug(const ModelInfo& info);

// Language codes in order with "zh-Hans" and "zh-Hant" made "zh" and every repeat dropped
// (the first keeps its place).
std::vector<std::string> normalize_language_codes(const std::vector<std::string>& codes);

// ---- Field tables (found by argument-dependent lookup from core/json and core/format) ----

constexpr auto describe(const ModelSource::Url*) {
  using U = ModelSource::Url;
  return format::record("Url", format::field("url", &U::url),
                        format::field("sha256", &U::sha256)
                            .documented(" Expected SHA-256 for integrity verification; `None` "
                                        "skips it."));
}
constexpr auto describe(const ModelSource::HuggingFace*) {
  using H = ModelSource::HuggingFace;
  return format::record("HuggingFace", format::field("repo_id", &H::repo_id),
                        format::field("revision", &H::revision));
}
inline constexpr std::array<std::string_view, 3> kModelSourceNames = {"Url", "HuggingFace",
                                                                      "Local"};
constexpr auto describe(const ModelSource*) {
  using format::Shape;
  return format::tagged("ModelSource", &ModelSource::value, kModelSourceNames,
                        std::array{Shape::Struct, Shape::Struct, Shape::Unit})
      .documented(
          " Where a model comes from and how Noru obtains it — the routing discriminant\n"
          " for downloading and on-disk resolution.",
          {" Direct HTTP download from a URL (current Noru mirror hosting).",
           " A file inside a Hugging Face Hub repo, fetched via `HubClient` into the shared\n"
           " HF cache (so other tools reuse it). The file within the repo is\n"
           " [`ModelInfo::filename`].",
           " Already present on disk — a user-provided custom model, or one discovered\n"
           " in a shared cache. Nothing to download."});
}
// Tagged from outside, by the table: "Local", {"Url":{..}} or {"HuggingFace":{..}}.
void write_value(json::Sink& out, const ModelSource& source);

constexpr auto describe(const ModelInfo*) {
  using format::field;
  using M = ModelInfo;
  return format::record(
      "ModelInfo", field("id", &M::id), field("name", &M::name),
      field("description", &M::description), field("filename", &M::filename),
      field("source", &M::source), field("size_mb", &M::size_mb),
      field("is_downloaded", &M::is_downloaded), field("is_downloading", &M::is_downloading),
      field("partial_size", &M::partial_size), field("accuracy_score", &M::accuracy_score),
      field("speed_score", &M::speed_score),
      field("supports_translation", &M::supports_translation),
      field("is_recommended", &M::is_recommended),
      field("supported_languages", &M::supported_languages),
      field("supports_language_selection", &M::supports_language_selection),
      field("is_custom", &M::is_custom), field("supports_streaming", &M::supports_streaming),
      field("supports_language_detection", &M::supports_language_detection));
}

}  // namespace noru
