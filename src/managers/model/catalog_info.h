#pragma once
// The catalog's speech models as the registry offers them: one `CatalogEntry` per model with
// its derived description, scores and featured rank, and the one rule that turns an entry and
// one of its files into a `ModelInfo`. The built-in list is made once, on first use, and read
// without locks from any thread afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "managers/model/model_info.h"
#include "system_languages/language_code.h"

namespace noru {

// One quantisation of an entry.
struct CatalogEntryFile {
  std::string filename;
  std::string quant;       // its key in the catalog's `files`
  std::uint64_t size = 0;  // bytes

  friend bool operator==(const CatalogEntryFile&, const CatalogEntryFile&) = default;
};

// One offered catalog speech model.
struct CatalogEntry {
  ModelSource source;  // always HuggingFace: the catalog repository and revision
  std::string key;     // "<repository>/<default file name>"
  std::string name;
  std::string description;              // the catalog's, or a generated one
  std::vector<CatalogEntryFile> files;  // largest first
  std::vector<std::string> languages;   // as the catalog lists them
  bool streaming = false;
  bool translate = false;
  bool language_detection = false;
  std::string quant;  // the default file's key
  std::optional<std::uint32_t> featured_rank;
  bool recommended = false;
  float speed_score = 0;
  float accuracy_score = 0;

  // The file whose quant is the entry's (every listed entry has one).
  const CatalogEntryFile& default_file() const;
};

// What the caller knows of a file's download.
struct DownloadState {
  std::uint64_t partial_size = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
};

// One entry from a catalog model and the catalog's benchmark results. The model must have a
// default file.
CatalogEntry build_catalog_entry(const CatalogModel& model, const Catalog& catalog);
// The entries of a catalog: its "asr" models whose default file lies at the top of the
// repository, in catalog order.
std::vector<CatalogEntry> build_catalog_entries(const Catalog& catalog);

// The built-in catalog's entries, made on the first call.
const std::vector<CatalogEntry>& catalog_asr_entries();
// Featured rank by entry key, from the built-in entries; made on the first call.
const std::unordered_map<std::string, std::uint32_t>& catalog_featured_ranks();

// True when `filename` is a file of the first entry of `repo_id` that lists it, and not that
// entry's default file.
bool is_non_default_catalog_file(const std::vector<CatalogEntry>& entries, std::string_view repo_id,
                                 std::string_view filename);
bool is_non_default_catalog_file(std::string_view repo_id, std::string_view filename);

// The registry record of `file` of `entry`: id "<repo>/<file>", the quant in parentheses after
// the name of a non-default file, and only the default file recommended.
ModelInfo catalog_quant_model_info(const CatalogEntry& entry, const CatalogEntryFile& file,
                                   const DownloadState& state);

}  // namespace noru
