/*
 * Turns the catalog's models into the entries the application offers, and an entry with one of its
 * files into a registry record. build_catalog_entries filters the models and build_catalog_entry
 * derives the description, rank and scores from the tables and benchmark results. The built-in
 * entries are cached on first use, and the featured ranks and the short form of the non-default
 * check read that cache.
 */
#include "managers/model/catalog_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

namespace noru {

namespace {

struct Featured {
  std::string_view id;
  std::uint32_t rank;
  bool recommended;
};
// Ids are matched exactly against the catalog's model ids. A model without a row here gets no rank
// and is not recommended; a row whose id the catalog lacks has no effect.
constexpr std::array<Featured, 10> kFeatured = {{
    {"parakeet-unified-en-0.6b", 1, true},
    {"nemotron-3.5-asr-streaming-0.6b", 2, true},
    {"canary-180m-flash", 3, true},
    {"cohere-transcribe-03-2026", 4, true},
    {"whisper-medium", 5, true},
    {"Voxtral-Mini-4B-Realtime-2602", 6, false},
    {"parakeet-tdt-0.6b-v3", 7, false},
    {"parakeet-tdt-0.6b-v2", 8, false},
    {"Qwen3-ASR-0.6B", 9, false},
    {"Fun-ASR-MLT-Nano-2512", 10, false},
}};

struct LanguageName {
  std::string_view code;
  std::string_view name;
};
constexpr std::array<LanguageName, 8> kLanguageNames = {{
    {"en", "English"},
    {"ar", "Arabic"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"ru", "Russian"},
    {"uk", "Ukrainian"},
    {"vi", "Vietnamese"},
    {"zh", "Chinese"},
}};

// Tags are reduced to canonical codes in a set, so tags sharing a code count once. Three different
// codes give "3-language", a single one gives its name from the table or else the bare code, and
// an empty list is taken as English.
std::string language_phrase(const std::vector<std::string>& languages) {
  std::set<std::string> codes;
  for (const auto& tag : languages) codes.insert(canonical_language_code(tag));
  if (codes.empty()) return "English";
  if (codes.size() > 1) return fmt::format("{}-language", codes.size());
  const std::string& code = *codes.begin();
  for (const auto& entry : kLanguageNames) {
    if (entry.code == code) return std::string(entry.name);
  }
  return code;
}

// Used when the catalog has no description. Two languages with translation and timestamps give
// "2-language speech-to-text with translation, timestamps."; without capabilities the sentence
// ends after "speech-to-text".
std::string generated_description(const CatalogModel& model) {
  std::vector<std::string_view> caps;
  if (model.capabilities.translate) caps.push_back("translation");
  if (model.capabilities.language_detection) caps.push_back("auto language detection");
  if (model.capabilities.streaming) caps.push_back("streaming");
  if (model.capabilities.timestamps) caps.push_back("timestamps");
  const std::string base = fmt::format("{} speech-to-text", language_phrase(model.languages));
  if (caps.empty()) return base + ".";
  return fmt::format("{} with {}.", base, fmt::join(caps, ", "));
}

// Nearest hundredth, halves away from zero, computed in f64 and kept as f32.
float hundredths(double value) { return static_cast<float>(std::round(value * 100.0) / 100.0); }

// Maps a speed figure to 0..1 on a curve that flattens out: 8 gives 1 - e^-1 = 0.63 and 24 gives 1
// - e^-3 = 0.95. The 0.1 stands for an unknown speed and is not a floor: a measured 0.4 scores
// 0.05.
float speed_score(const ModelResults* results) {
  if (results == nullptr) return 0.1f;
  const auto& perf = results->performance;
  // The CPU figure counts only when there is no accelerated one; the two are never mixed.
  const std::optional<double> x = perf.accelerated ? perf.accelerated : perf.cpu;
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // figures.
  if (!x || !(*x > 0)) return 0.1f;
  return hundredths(1.0 - std::exp(-*x / 8.0));
}

// Falls exponentially with the error: 0 scores 1.0, 5 scores 0.72 and 15 scores 0.37. The English
// result is preferred, which keeps models comparable; failing that, the model's first listed
// language is tried, and without either the score is 0.
float accuracy_score(const ModelResults* results, const CatalogModel& model) {
  if (results == nullptr) return 0.0f;
  auto cell = results->accuracy.find("en");
  if (cell == results->accuracy.end() && !model.languages.empty()) {
    cell = results->accuracy.find(canonical_language_code(model.languages.front()));
  }
  if (cell == results->accuracy.end()) return 0.0f;
  return hundredths(std::exp(-cell->second.error / 15.0));
}

}  // namespace

// The result refers into `files`, so it lives only as long as the entry and an unchanged list.
const CatalogEntryFile& CatalogEntry::default_file() const {
  // build_catalog_entry keeps only models whose quant names a file.
  return *std::find_if(files.begin(), files.end(),
                       [&](const CatalogEntryFile& f) { return f.quant == quant; });
}

CatalogEntry build_catalog_entry(const CatalogModel& model, const Catalog& catalog) {
  CatalogEntry entry;
  for (const auto& [quant, file] : model.files) {
    entry.files.push_back({file.filename, quant, file.size});
  }
  // The stable sort keeps files of equal size in the order in which the catalog's map yields them.
  std::stable_sort(
      entry.files.begin(), entry.files.end(),
      [](const CatalogEntryFile& a, const CatalogEntryFile& b) { return a.size > b.size; });
  entry.source.value = ModelSource::HuggingFace{model.repository, model.revision};
  // Has the same form as the id made by catalog_quant_model_info, so an entry's key equals the
  // record id of its default file. default_file() is dereferenced unchecked; build_catalog_entries
  // has tested it beforehand.
  entry.key = fmt::format("{}/{}", model.repository, model.default_file()->filename);
  entry.name = model.name;
  entry.description = model.description.empty() ? generated_description(model) : model.description;
  entry.languages = model.languages;
  entry.streaming = model.capabilities.streaming;
  entry.translate = model.capabilities.translate;
  entry.language_detection = model.capabilities.language_detection;
  entry.quant = model.quant;
  for (const auto& featured : kFeatured) {
    if (featured.id == model.id) {
      entry.featured_rank = featured.rank;
      entry.recommended = featured.recommended;
    }
  }
  const auto found = catalog.results.find(model.id);
  const ModelResults* results = found == catalog.results.end() ? nullptr : &found->second;
  entry.speed_score = speed_score(results);
  entry.accuracy_score = accuracy_score(results, model);
  return entry;
}

std::vector<CatalogEntry> build_catalog_entries(const Catalog& catalog) {
  std::vector<CatalogEntry> entries;
  for (const auto& model : catalog.models) {
    const CatalogFile* file = model.default_file();
    // The null test has to come before the file name is read below, and it also meets the
    // precondition of build_catalog_entry.
    if (model.role != "asr" || file == nullptr) continue;
    if (file->filename.find('/') != std::string::npos) continue;
    entries.push_back(build_catalog_entry(model, catalog));
  }
  return entries;
}

const std::vector<CatalogEntry>& catalog_asr_entries() {
  static const std::vector<CatalogEntry> entries = build_catalog_entries(catalog());
  return entries;
}

const std::unordered_map<std::string, std::uint32_t>& catalog_featured_ranks() {
  static const std::unordered_map<std::string, std::uint32_t> ranks = [] {
    std::unordered_map<std::string, std::uint32_t> out;
    for (const auto& entry : catalog_asr_entries()) {
      // emplace keeps the first rank if two entries share a key. Entries without a rank are left
      // out, so a lookup miss means "not featured".
      if (entry.featured_rank) out.emplace(entry.key, *entry.featured_rank);
    }
    return out;
  }();
  return ranks;
}

bool is_non_default_catalog_file(const std::vector<CatalogEntry>& entries, std::string_view repo_id,
                                 std::string_view filename) {
  for (const auto& entry : entries) {
    const auto* hub = entry.source.hugging_face();
    if (hub == nullptr || hub->repo_id != repo_id) continue;
    const bool lists =
        std::any_of(entry.files.begin(), entry.files.end(),
                    [&](const CatalogEntryFile& f) { return f.filename == filename; });
    // Several entries may share a repository, so the search passes over those that don't list the
    // file, and the first that does decides. With files a and b and default b, a gives true and b
    // gives false; an unlisted name ends in false.
    if (lists) return entry.default_file().filename != filename;
  }
  return false;
}

bool is_non_default_catalog_file(std::string_view repo_id, std::string_view filename) {
  return is_non_default_catalog_file(catalog_asr_entries(), repo_id, filename);
}

ModelInfo catalog_quant_model_info(const CatalogEntry& entry, const CatalogEntryFile& file,
                                   const DownloadState& state) {
  const bool is_default = file.filename == entry.default_file().filename;
  ModelInfo info;
  const auto* hub = entry.source.hugging_face();
  info.id = fmt::format("{}/{}", hub != nullptr ? hub->repo_id : std::string(), file.filename);
  // A default file shows the plain model name; another file with quant "Q8" of a model "M" shows
  // as "M (Q8)".
  info.name = is_default ? entry.name : fmt::format("{} ({})", entry.name, file.quant);
  info.description = entry.description;
  info.filename = file.filename;
  info.source = entry.source;
  // Bytes to whole MiB, rounded down: 1,572,864 bytes give 1, and anything below 1,048,576 gives
  // 0.
  info.size_mb = file.size >> 20;
  info.partial_size = state.partial_size;
  info.is_downloaded = state.is_downloaded;
  info.is_downloading = state.is_downloading;
  info.accuracy_score = entry.accuracy_score;
  info.speed_score = entry.speed_score;
  info.supported_languages = normalize_language_codes(entry.languages);
  // Counted on the normalised codes, not on the catalog's raw tags, so the choice offered matches
  // the list in the record.
  info.supports_language_selection = info.supported_languages.size() >= 2;
  info.supports_translation = entry.translate;
  info.supports_streaming = entry.streaming;
  info.supports_language_detection = entry.language_detection;
  info.is_recommended = is_default && entry.recommended;
  info.is_custom = false;
  return info;
}

}  // namespace noru
