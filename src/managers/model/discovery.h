#pragma once
// Model files already on disk turned into registry entries: the models folder (catalog quants
// and the user's own models) and the shared hub cache (catalog quants and other speech GGUFs).
// Both scans take the registry map itself, lock nothing and only insert; the caller hands them
// the live map before it is shared, or a copy that it merges. Blocking file-system reads.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "managers/model/catalog_info.h"
#include "managers/model/model_info.h"

namespace noru {

// What the scans compare files with: the offered catalog entries and the language
// detector's file name (empty when the catalog names none).
struct DiscoveryCatalog {
  const std::vector<CatalogEntry>& entries;
  std::string detector_filename;
};
// The built-in catalog's.
DiscoveryCatalog builtin_discovery_catalog();

// `.bin` and `.gguf` files of `models_dir` that the registry lacks. A missing folder adds
// nothing; a folder that cannot be listed is an error (kind Io) for the caller to log.
Status discover_custom_models(const std::filesystem::path& models_dir, ModelRegistry& registry,
                              const DiscoveryCatalog& catalog);
Status discover_custom_models(const std::filesystem::path& models_dir, ModelRegistry& registry);

// The `.gguf` files of every repository's snapshots in `roots` that are catalog quants or
// name a speech architecture. Never fails; what cannot be read is passed over.
void discover_hub_cache_models(ModelRegistry& registry,
                               const std::vector<std::filesystem::path>& roots,
                               const DiscoveryCatalog& catalog);
void discover_hub_cache_models(ModelRegistry& registry);  // the process's roots and catalog

}  // namespace noru
