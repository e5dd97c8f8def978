/*
 * Scans the models folder and the hub cache for model files and inserts what the registry does not
 * hold yet. Both scans take the same path: filter by file name, skip what is already registered,
 * look the name up in the catalog, and only for a file the catalog lacks read the GGUF metadata
 * and build an entry through `from_metadata`. Existing entries are not replaced, so an earlier
 * root or scan wins over a later one that yields the same id. The short overloads supply the
 * built-in catalog and the process's cache roots.
 */
#include "managers/model/discovery.h"

#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "managers/model/gguf.h"
#include "managers/model/hub_cache.h"

namespace noru {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "noru_app_lib::managers::model";
// The download state given to catalog quants that a scan finds as files.
constexpr DownloadState kOnDisk{0, true, false};

std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The first entry listing `filename` (and, when given, of `repo_id`), with that file.
std::pair<const CatalogEntry*, const CatalogEntryFile*> catalog_file(
    const std::vector<CatalogEntry>& entries, std::string_view filename,
    const std::string* repo_id) {
  for (const auto& entry : entries) {
    // With a repository given, entries of another repository or without a hub source cannot match,
    // so an equal file name elsewhere is not mistaken for the catalog's file.
    if (repo_id != nullptr) {
      const auto* hub = entry.source.hugging_face();
      if (hub == nullptr || hub->repo_id != *repo_id) continue;
    }
    for (const auto& file : entry.files) {
      if (file.filename == filename) return {&entry, &file};
    }
  }
  return {nullptr, nullptr};
}

// A discovered non-catalog model: its name, languages and flags from the GGUF metadata.
ModelInfo from_metadata(const GgufMetadata& meta, std::string fallback_name) {
  ModelInfo info;
  // A name of white space only counts as missing, and the fallback name is used.
  const std::string name =
      meta.name ? std::string(unicode::trim_white_space(*meta.name)) : std::string();
  info.name = name.empty() ? std::move(fallback_name) : name;
  info.supported_languages =
      normalize_language_codes(meta.languages.value_or(std::vector<std::string>{}));
  // Choosing a language makes sense only from two languages up; one or none turns it off.
  info.supports_language_selection = info.supported_languages.size() >= 2;
  info.supports_streaming = meta.streaming.value_or(false);
  info.supports_translation = meta.translate.value_or(false);
  info.supports_language_detection = meta.lang_detect.value_or(false);
  info.is_downloaded = true;
  return info;
}

}  // namespace

// The result refers to the entry list and does not copy it, so that list must outlive the result.
DiscoveryCatalog builtin_discovery_catalog() {
  const auto& detector = language_detector_entry();
  return {catalog_asr_entries(), detector ? detector->filename : std::string()};
}

Status discover_custom_models(const fs::path& models_dir, ModelRegistry& registry,
                              const DiscoveryCatalog& catalog) {
  std::error_code ec;
  if (!fs::exists(fs::status(models_dir, ec))) return {};
  std::unordered_set<std::string> known;
  // File names are compared as well as ids, since a registered model's id need not be its file
  // name's stem.
  for (const auto& [id, info] : registry) known.insert(info.filename);

  fs::directory_iterator it(models_dir, ec);
  if (ec) return fail(ErrorKind::Io, os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      NORU_WARN(kTarget, "Failed to read directory entry: {}", os_error(ec));
      break;
    }
    std::error_code st;
    // The test follows links, so a link to a regular file is taken and a folder is not.
    if (!it->is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    // The name becomes an id and display text, so it must be valid UTF-8. The minimum length keeps
    // the suffix arithmetic below in range, and the leading-dot test drops hidden files, including
    // one named just ".bin".
    if (!utf::is_valid_utf8(name) || name.size() < 4 || name.front() == '.') continue;
    std::string stem;
    bool is_gguf = false;
    if (ends_with(name, ".bin")) {
      stem = name.substr(0, name.size() - 4);
    } else if (name.size() > 4 && ends_with(name, ".gguf")) {
      stem = name.substr(0, name.size() - 5);
      is_gguf = true;
    } else {
      continue;
    }
    if (known.count(name) != 0 || name == catalog.detector_filename) continue;

    // The folder tells nothing about a file's repository, so the file name alone decides here.
    if (auto [entry, file] = catalog_file(catalog.entries, name, nullptr); entry != nullptr) {
      ModelInfo info = catalog_quant_model_info(*entry, *file, kOnDisk);
      if (registry.count(info.id) != 0) continue;
      NORU_INFO(kTarget, "Discovered catalog quant in models dir: {} ({})", info.id, name);
      // Copied first, because moving `info` into the map would otherwise compete with reading its
      // id.
      std::string id = info.id;
      registry.emplace(std::move(id), std::move(info));
      continue;
    }
    // The stem is the id, so "a.bin" and "a.gguf" would both become "a"; whichever is listed first
    // is kept.
    if (registry.count(stem) != 0) continue;
    std::uint64_t size_mb = 0;
    const std::uintmax_t bytes = it->file_size(st);
    if (st) {
      NORU_WARN(kTarget, "Failed to get metadata for {}: {}", name, os_error(st));
    } else {
      // Whole mebibytes, rounded down: 1,572,864 bytes give 1. A size that cannot be read leaves 0
      // and the model is still added.
      size_mb = bytes >> 20;
    }
    // A `.bin` file is not parsed; its empty metadata leaves no languages, all capability flags
    // off and the name taken from the stem.
    const GgufMetadata meta = is_gguf ? read_gguf_metadata(it->path()) : GgufMetadata{};
    // A stem of only dashes and blanks prettifies to nothing; a name is never empty.
    std::string pretty = prettify_model_name(stem);
    ModelInfo info = from_metadata(meta, pretty.empty() ? stem : std::move(pretty));
    info.id = stem;
    info.description = "Not officially supported";
    info.filename = name;
    info.source.value = ModelSource::Local{};
    info.size_mb = size_mb;
    info.is_custom = true;
    NORU_INFO(kTarget, "Discovered custom kelvano-binding model: {} ({}, {} MB, streaming={})",
              stem, name, size_mb, info.supports_streaming);
    registry.emplace(stem, std::move(info));
  }
  return {};
}

Status discover_custom_models(const fs::path& models_dir, ModelRegistry& registry) {
  return discover_custom_models(models_dir, registry, builtin_discovery_catalog());
}

void discover_hub_cache_models(ModelRegistry& registry, const std::vector<fs::path>& roots,
                               const DiscoveryCatalog& catalog) {
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    // Rebuilt for each root, so that models added from an earlier root count as known in the next.
    std::set<std::pair<std::string, std::string>> known;
    for (const auto& [id, info] : registry) {
      if (const auto* hub = info.source.hugging_face()) known.emplace(hub->repo_id, info.filename);
    }
    fs::directory_iterator repos(root, ec);
    if (ec) continue;
    for (; repos != fs::directory_iterator(); repos.increment(ec)) {
      if (ec) break;
      const std::string folder = utf::decode_lossy(repos->path().filename().string());
      // The prefix is 8 characters long; a folder with nothing after it names no repository.
      if (folder.size() <= 8 || folder.rfind("models--", 0) != 0) continue;
      std::string repo_id;
      const std::string_view rest = std::string_view(folder).substr(8);
      for (std::size_t i = 0; i < rest.size(); ++i) {
        // Reverses the cache's folder naming: "models--org--name" gives "org/name". A single dash
        // stays, and the extra step skips the second dash of a pair, so "a---b" gives "a/-b".
        if (rest.compare(i, 2, "--") == 0) {
          repo_id += '/';
          ++i;
        } else {
          repo_id += rest[i];
        }
      }
      // Built from the raw folder name, since the decoded one may differ from what is on disk.
      const fs::path repo_dir = root / repos->path().filename();
      for (const fs::path& snap : hub_snapshot_dirs({root}, repo_id, "main")) {
        // The snapshot's folder name is stored as the model's revision further down.
        const std::string revision = snap.filename().string();
        std::error_code lc;
        fs::directory_iterator files(snap, lc);
        if (lc) continue;
        for (; files != fs::directory_iterator(); files.increment(lc)) {
          if (lc) break;
          const std::string name = utf::decode_lossy(files->path().filename().string());
          if (name.size() <= 4 || !ends_with(name, ".gguf")) continue;
          if (!is_present_hub_entry(files->path(), repo_dir)) continue;
          if (known.count({repo_id, name}) != 0) continue;
          std::string id = fmt::format("{}/{}", repo_id, name);
          // `known` is not updated during a root's scan, so this catches the same file in a second
          // snapshot of the repository.
          if (registry.count(id) != 0) continue;
          if (auto [entry, file] = catalog_file(catalog.entries, name, &repo_id);
              entry != nullptr) {
            ModelInfo info = catalog_quant_model_info(*entry, *file, kOnDisk);
            NORU_INFO(kTarget, "Discovered catalog quant in HF cache: {} ({})", info.id, repo_id);
            id = info.id;
            // No id check comes before this; `emplace` leaves an entry with the same id untouched.
            registry.emplace(std::move(id), std::move(info));
            continue;
          }
          const GgufMetadata meta = read_gguf_metadata(files->path());
          // Only a definite false passes. Both an unknown architecture and metadata that does not
          // say are skipped, which keeps other GGUF models in the shared cache out of the
          // registry.
          if (meta.unknown_architecture != std::optional<bool>(false)) continue;
          // Repeated suffixes go too: "m.gguf.gguf" becomes "m".
          std::string fallback = name;
          while (ends_with(fallback, ".gguf")) fallback.resize(fallback.size() - 5);
          ModelInfo info = from_metadata(meta, std::move(fallback));
          std::error_code sc;
          // The size is that of the file a snapshot link points to; a failure gives 0.
          const std::uintmax_t bytes = fs::file_size(files->path(), sc);
          info.size_mb = sc ? 0 : bytes >> 20;
          info.id = id;
          info.description = fmt::format("From Hugging Face cache: {}", repo_id);
          info.filename = name;
          info.source.value = ModelSource::HuggingFace{repo_id, revision};
          NORU_INFO(kTarget, "Discovered HF cache model: {} ({})", id, repo_id);
          registry.emplace(std::move(id), std::move(info));
        }
      }
    }
  }
}

void discover_hub_cache_models(ModelRegistry& registry) {
  discover_hub_cache_models(registry, hub_cache_roots(), builtin_discovery_catalog());
}

}  // namespace noru
