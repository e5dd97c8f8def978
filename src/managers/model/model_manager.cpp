/*
 * Holds the registry of known models and keeps it in step with the disk, the running downloads and
 * the selected model. `create` fills it from the built-in rows, the catalog and what discovery
 * finds, then refreshes the status and picks a model; the refresh comes first because the pick
 * relies on it. Registry and download tokens have separate locks. Queries hand out copies, so
 * callers never hold references into the live map. `update_download_status` is the common point
 * where flags are recomputed from files and tokens after a change.
 */
#include "managers/model/model_manager.h"

#include <algorithm>
#include <array>
#include <compare>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "core/format/debug.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "managers/model/catalog_info.h"
#include "managers/model/deletion.h"
#include "managers/model/discovery.h"
#include "managers/model/hub_cache.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"

namespace noru {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = kModelManagerTarget;
constexpr OnPoison kRegistryPoisoned =
    OnPoison::warn(kModelManagerTarget, "Model registry mutex was poisoned, recovering");
constexpr OnPoison kTokensPoisoned =
    OnPoison::warn(kModelManagerTarget, "Download token mutex was poisoned, recovering");
constexpr OnPoison kOverridesPoisoned =
    OnPoison::warn(kModelManagerTarget, "Catalog file override mutex was poisoned, recovering");

// The size is spelled out, so removing a code without lowering it still compiles and leaves an
// empty string at the end.
constexpr std::array<std::string_view, 100> kBuiltinLanguages = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The constant form of a built-in model. The views point at literals, and `builtin_model_infos`
// copies them into owned strings.
struct BuiltinRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view filename;
  std::uint64_t size_mb;
  float accuracy;
  float speed;
  bool translation;
};
constexpr std::array<BuiltinRow, 5> kBuiltinRows = {{
    {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", 465, 0.60f, 0.85f,
     true},
    {"medium", "Whisper Medium", "Good accuracy, medium speed", "whisper-medium-q4_1.bin", 469,
     0.75f, 0.60f, true},
    {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin", 1549,
     0.80f, 0.40f, false},
    {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin", 1031, 0.85f,
     0.30f, true},
    {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.",
     "breeze-asr-q5_k.bin", 1030, 0.85f, 0.35f, false},
}};

// Each name serves both as the resource to copy from and as the file to create in the models
// folder.
constexpr std::array<std::string_view, 1> kBundledModels = {"ggml-small.bin"};

// The overload with an error code does not throw on a failed lookup; a path that cannot be
// examined counts as absent.
bool exists_no_error(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::uint64_t partial_size_of(const fs::path& partial) {
  std::error_code ec;
  const auto size = fs::file_size(partial, ec);
  // On failure `file_size` returns the largest possible value, so the error has to be checked
  // before the number is used. A missing file gives 0.
  return ec ? 0 : size;
}

std::string partial_name(std::string_view filename) { return fmt::format("{}.partial", filename); }

Error io_error(const std::error_code& ec) { return Error{ErrorKind::Io, ec.message()}; }

// The first listing of `filename` among the models of `repo_id`.
const CatalogFile* find_catalog_file(const Catalog& catalog, std::string_view repo_id,
                                     std::string_view filename) {
  // The pointer given back refers into `catalog` and is good only as long as that catalog is.
  for (const auto& model : catalog.models) {
    if (model.repository != repo_id) continue;
    for (const auto& [quant, file] : model.files) {
      if (file.filename == filename) return &file;
    }
  }
  return nullptr;
}

// The model's own file: its quant's, else its first.
const CatalogFile* own_file(const CatalogModel& model) {
  if (const CatalogFile* file = model.default_file()) return file;
  return model.files.empty() ? nullptr : &model.files.begin()->second;
}

}  // namespace

// Makes the entries for the models known without a catalog. They start as not downloaded, which
// the status refresh corrects later.
std::vector<ModelInfo> builtin_model_infos(std::string_view mirror_base,
                                           std::span<const config::BuiltinModelDigest> digests) {
  std::vector<ModelInfo> out;
  for (const auto& row : kBuiltinRows) {
    ModelInfo info;
    info.id = std::string(row.id);
    info.name = std::string(row.name);
    info.description = std::string(row.description);
    info.filename = std::string(row.filename);
    // The digest starts out empty and is filled in only when the list names this file; without one
    // the entry carries no digest.
    ModelSource::Url url{fmt::format("{}/{}", mirror_base, row.filename), std::nullopt};
    for (const auto& digest : digests) {
      // The loop does not stop at a match, so a filename listed twice takes its last digest.
      if (digest.filename == row.filename) url.sha256 = std::string(digest.sha256);
    }
    info.source.value = std::move(url);
    info.size_mb = row.size_mb;
    info.accuracy_score = row.accuracy;
    info.speed_score = row.speed;
    info.supports_translation = row.translation;
    // All the rows share the one language list and are marked as detecting languages themselves,
    // so `needs_detector` is false for them.
    info.supported_languages.assign(kBuiltinLanguages.begin(), kBuiltinLanguages.end());
    info.supports_language_selection = true;
    info.supports_language_detection = true;
    out.push_back(std::move(info));
  }
  return out;
}

// True for a file that the catalog lists but that is not its model's own. With files a and b and a
// as the default, b is extra; a is not, and neither is an unlisted c. `delete_model` uses this to
// decide whether an entry goes or stays.
bool is_extra_catalog_file(const Catalog& catalog, std::string_view repo_id,
                           std::string_view filename) {
  for (const auto& model : catalog.models) {
    if (model.repository != repo_id) continue;
    const CatalogFile* own = own_file(model);
    for (const auto& [quant, file] : model.files) {
      if (file.filename == filename && (!own || own->filename != filename)) return true;
    }
  }
  return false;
}

bool is_extra_catalog_file(std::string_view repo_id, std::string_view filename) {
  return is_extra_catalog_file(catalog(), repo_id, filename);
}

std::optional<std::uint64_t> catalog_file_size(const Catalog& catalog, std::string_view repo_id,
                                               std::string_view filename) {
  const CatalogFile* file = find_catalog_file(catalog, repo_id, filename);
  if (!file) return std::nullopt;
  return file->size;
}

std::optional<std::uint64_t> catalog_file_size(std::string_view repo_id,
                                               std::string_view filename) {
  return catalog_file_size(catalog(), repo_id, filename);
}

void CatalogFileOverrides::set(std::string repo_id, std::string filename, ExpectedFile expected) {
  files_.with(
      [&](auto& files) {
        // A second call for the same repository and file replaces the first.
        files.insert_or_assign({std::move(repo_id), std::move(filename)}, std::move(expected));
      },
      kOverridesPoisoned);
}

std::optional<ExpectedFile> CatalogFileOverrides::find(std::string_view repo_id,
                                                       std::string_view filename) const {
  return files_.with(
      [&](const auto& files) -> std::optional<ExpectedFile> {
        const auto found = files.find({std::string(repo_id), std::string(filename)});
        if (found == files.end()) return std::nullopt;
        // Copied out while the lock is held, so a later `set` cannot change what the caller
        // received.
        return found->second;
      },
      kOverridesPoisoned);
}

// The digest and size a file should have. Overrides win over the catalog; a file that neither
// names gives nothing, and callers then fall back on other figures.
std::optional<ExpectedFile> ModelManager::expected_catalog_file(std::string_view repo_id,
                                                                std::string_view filename) const {
  // The overrides are optional application state, so the pointer may be null.
  if (const auto* overrides = app_.try_state<CatalogFileOverrides>())
    if (auto set = overrides->find(repo_id, filename)) return set;
  const CatalogFile* file = find_catalog_file(catalog(), repo_id, filename);
  if (!file) return std::nullopt;
  return ExpectedFile{file->sha256, file->size};
}

// Takes over the registry and options without touching the disk; the scans belong to `create`. The
// thread factory is kept as a plain pointer, so one that is passed in must outlive the manager.
ModelManager::ModelManager(shell::AppHandle app, fs::path models_dir, ModelRegistry registry,
                           ModelManagerOptions options)
    : app_(std::move(app)),
      models_dir_(std::move(models_dir)),
      mirror_base_(std::move(options.mirror_base)),
      hub_roots_(std::move(options.hub_roots)),
      registry_(std::move(registry)),
      hub_fetch_(std::move(options.hub_fetch)),
      threads_(options.threads ? options.threads : &default_thread_factory()) {
  if (!hub_roots_) hub_roots_ = [] { return noru::hub_cache_roots(); };
}

// The order of the steps matters. Seeding comes before discovery, which is handed the filled map;
// the bundled copy comes before the refresh, which then finds the file. Trouble with the data
// folder or the copy fails the whole call, while failed discovery of custom models is only logged.
Result<std::shared_ptr<ModelManager>> ModelManager::create(const shell::AppHandle& app,
                                                           ModelManagerOptions options) {
  const auto& data_dir = app.paths().app_data_dir;
  if (!data_dir)
    return fail(data_dir.error().kind, "Failed to get app data dir: {}", data_dir.error().message);
  fs::path models_dir = *data_dir / "models";
  std::error_code ec;
  if (!fs::exists(models_dir, ec)) {
    fs::create_directories(models_dir, ec);
    if (ec) return tl::unexpected(io_error(ec));
  }

  ModelRegistry registry;
  // The mirror base and digests are read here because `options` is moved into the manager further
  // down.
  for (auto& info : builtin_model_infos(options.mirror_base, options.digests)) {
    // Copied first: the entry is moved in the same call, and its id could already be gone when the
    // key is read.
    std::string id = info.id;
    registry.emplace(std::move(id), std::move(info));
  }
  std::size_t seeded = 0;
  for (const auto& entry : catalog_asr_entries()) {
    // Built-in rows were put in first, so a catalog entry with the same key is passed over.
    if (registry.contains(entry.key)) continue;
    registry.emplace(entry.key, catalog_quant_model_info(entry, entry.default_file(), {}));
    ++seeded;
  }
  NORU_INFO(kTarget, "Seeded {} catalog model(s) into the registry", seeded);

  std::shared_ptr<ModelManager> manager(
      new ModelManager(app, models_dir, std::move(registry), std::move(options)));
  // Not shared yet: discovery fills the live map.
  manager->registry_.with(
      [&](ModelRegistry& live) {
        if (auto found = discover_custom_models(models_dir, live); !found)
          NORU_WARN(kTarget, "Failed to discover custom models: {}", found.error().message);
        discover_hub_cache_models(live, manager->hub_cache_roots(), builtin_discovery_catalog());
      },
      kRegistryPoisoned);

  for (std::string_view name : kBundledModels) {
    auto bundled = app.resolve_resource(fmt::format("resources/models/{}", name));
    // A build that does not carry the resource is no error; the model then simply has to be
    // downloaded.
    if (!bundled || !fs::is_regular_file(*bundled, ec)) continue;
    const fs::path target = models_dir / name;
    // A file the user already has is never overwritten.
    if (exists_no_error(target)) continue;
    NORU_INFO(kTarget, "Migrating bundled model {} to user directory", name);
    fs::copy_file(*bundled, target, ec);
    if (ec) return tl::unexpected(io_error(ec));
    NORU_INFO(kTarget, "Successfully migrated {}", name);
  }

  // The selection looks at `is_downloaded`, which is right only after this refresh.
  manager->update_download_status();
  manager->auto_select_model();
  return manager;
}

// Asked anew on each call, so a change in what the function returns is picked up without a
// restart.
std::vector<fs::path> ModelManager::hub_cache_roots() const { return hub_roots_(); }

std::optional<fs::path> ModelManager::find_cached_hub_file(std::string_view repo_id,
                                                           std::string_view revision,
                                                           std::string_view filename) const {
  return find_hub_cached_file(hub_cache_roots(), repo_id, revision, filename);
}

namespace {

// The listing order: featured rank, recommended, accuracy and speed (higher first), name.
bool listed_before(const ModelInfo& a, const ModelInfo& b) {
  const auto& ranks = catalog_featured_ranks();
  auto rank_of = [&](const std::string& id) {
    const auto it = ranks.find(id);
    // A model without a rank gets the largest number and so comes after every model ranked below
    // it.
    return it == ranks.end() ? std::numeric_limits<std::uint32_t>::max() : it->second;
  };
  const auto ra = rank_of(a.id);
  const auto rb = rank_of(b.id);
  if (ra != rb) return ra < rb;
  if (a.is_recommended != b.is_recommended) return a.is_recommended;
  // The operands are swapped to put higher scores first: with 0.85 for a and 0.75 for b, 0.75
  // compares less and a comes first. The strong order also places NaN, which plain comparison
  // would not, and sorting needs a consistent order.
  if (auto c = std::strong_order(b.accuracy_score, a.accuracy_score); c != 0) return c < 0;
  if (auto c = std::strong_order(b.speed_score, a.speed_score); c != 0) return c < 0;
  return a.name < b.name;
}

}  // namespace

// Copies under the lock and sorts after releasing it. Models equal in all respects keep the order
// of the hash map, which is not fixed.
std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::vector<ModelInfo> models = registry_.with(
      [](const ModelRegistry& r) {
        std::vector<ModelInfo> out;
        out.reserve(r.size());
        for (const auto& [id, info] : r) out.push_back(info);
        return out;
      },
      kRegistryPoisoned);
  std::stable_sort(models.begin(), models.end(), listed_before);
  return models;
}

// Sorts pointers into the map, which is why the whole of it happens under the lock. Only ids and
// names are copied, and they come in the same order as in `get_available_models`.
std::vector<std::pair<std::string, std::string>> ModelManager::downloaded_models() const {
  return registry_.with(
      [](const ModelRegistry& r) {
        std::vector<const ModelInfo*> listed;
        for (const auto& [id, info] : r)
          if (info.is_downloaded) listed.push_back(&info);
        std::stable_sort(listed.begin(), listed.end(), [](const ModelInfo* a, const ModelInfo* b) {
          return listed_before(*a, *b);
        });
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(listed.size());
        for (const ModelInfo* info : listed) out.emplace_back(info->id, info->name);
        return out;
      },
      kRegistryPoisoned);
}

// Returns a snapshot, or nothing for an unknown id. It can be out of date as soon as the lock is
// released.
std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  return registry_.with(
      [&](const ModelRegistry& r) -> std::optional<ModelInfo> {
        const auto it = r.find(std::string(id));
        if (it == r.end()) return std::nullopt;
        return it->second;
      },
      kRegistryPoisoned);
}

// Runs `change` with the registry lock held, so it should be brief and must not call back into
// methods that take that lock. An unknown id gives false and `change` is not run.
bool ModelManager::update_model(std::string_view id,
                                const std::function<void(ModelInfo&)>& change) {
  return registry_.with(
      [&](ModelRegistry& r) {
        const auto it = r.find(std::string(id));
        if (it == r.end()) return false;
        change(it->second);
        return true;
      },
      kRegistryPoisoned);
}

// An entry already present under the id is kept and the result is false.
bool ModelManager::insert_model(ModelInfo info) {
  return registry_.with(
      [&](ModelRegistry& r) {
        std::string id = info.id;
        return r.emplace(std::move(id), std::move(info)).second;
      },
      kRegistryPoisoned);
}

// Gives the path of a usable file, or the reason there is none. The flags are checked first and
// the disk second, because files can vanish behind the registry's back; when one has, the registry
// is corrected and listeners are told.
Result<fs::path> ModelManager::get_model_path(std::string_view id) {
  const auto info = get_model_info(id);
  if (!info) return fail(ErrorKind::NotFound, "Model not found: {}", id);
  if (!info->is_downloaded) return fail(ErrorKind::NotFound, "Model not available: {}", id);
  if (info->is_downloading)
    return fail(ErrorKind::Unavailable, "Model is currently downloading: {}", id);

  const fs::path file = models_dir_ / info->filename;
  const fs::path partial = models_dir_ / partial_name(info->filename);
  std::error_code ec;
  if (const auto* hub = info->source.hugging_face()) {
    // The hub cache comes first, then the models folder, where a mirror download puts its file.
    if (auto cached = find_cached_hub_file(hub->repo_id, hub->revision, info->filename))
      return *cached;
    if (!fs::exists(file, ec)) {
      on_model_file_missing(id);
      return fail(ErrorKind::NotFound,
                  "Complete model file not found in HF cache or models dir: {}", id);
    }
    // A leftover of an earlier transfer beside a complete file.
    fs::remove(partial, ec);
    return file;
  }
  if (!fs::exists(file, ec)) {
    on_model_file_missing(id);
    return fail(ErrorKind::NotFound, "Complete model file not found: {}", id);
  }
  // For a direct download a partial file beside the model counts as unfinished work and the model
  // is refused. For hub models the same leftover was simply removed above.
  if (exists_no_error(partial))
    return fail(ErrorKind::Unavailable, "Model file is incomplete: {}", id);
  return file;
}

// Searches the hub cache and then the models folder, the two places a detector download can end
// in. Nothing comes back when the catalog names no detector or neither place has it.
std::optional<fs::path> ModelManager::language_detector_path() const {
  const auto& entry = language_detector_entry();
  if (!entry) return std::nullopt;
  if (auto cached = find_cached_hub_file(entry->repository, entry->revision, entry->filename))
    return cached;
  const fs::path local = models_dir_ / entry->filename;
  if (is_present_model_file(local)) return local;
  return std::nullopt;
}

// Corrects one entry after its file was found missing. Custom models and hub files outside the
// defaults are dropped; other entries stay listed so they can be downloaded again.
void ModelManager::on_model_file_missing(std::string_view id) {
  enum class Outcome { Absent, Removed, Marked };
  // The outcome is carried out of the lock, so logging and the event happen after it is released.
  const Outcome outcome = registry_.with(
      [&](ModelRegistry& r) {
        const auto it = r.find(std::string(id));
        if (it == r.end()) return Outcome::Absent;
        const auto* hub = it->second.source.hugging_face();
        if (it->second.is_custom ||
            (hub && is_non_default_catalog_file(hub->repo_id, it->second.filename))) {
          r.erase(it);
          return Outcome::Removed;
        }
        it->second.is_downloaded = false;
        return Outcome::Marked;
      },
      kRegistryPoisoned);
  // Nothing changed for an unknown id, so no event is sent.
  if (outcome == Outcome::Absent) return;
  if (outcome == Outcome::Removed)
    NORU_INFO(kTarget, "Removing vanished discovered model '{}'", id);
  else NORU_INFO(kTarget, "Marking model '{}' as unavailable on disk", id);
  emit_models_updated();
}

Notice ModelManager::describe_model_error(std::string_view id, std::string_view error,
                                          NoticeSource source) const {
  const auto info = get_model_info(id);
  // The error is prefixed with the model's display name; for an id not in the registry it stands
  // alone.
  std::string detail = info ? fmt::format("{}: {}", info->name, error) : std::string(error);
  return Notice{NoticeCode::ModelLoadFailed, NoticeLevel::error, source, std::move(detail)};
}

// Recomputes the status of every entry from the files on disk and the registered downloads, and
// drops discovered entries whose files are gone. The tokens are copied first and their lock
// released, so the two locks are never held together here.
void ModelManager::update_download_status() {
  struct Running {
    // Cancelled downloads stay in this set until they end. They no longer show as downloading, yet
    // their entries must not be dropped while the download is winding down.
    std::unordered_set<std::string> all;
    std::unordered_set<std::string> live;  // not cancelled
  };
  const Running running = tokens_.with(
      [](const TokenMap& tokens) {
        Running out;
        for (const auto& [id, token] : tokens) {
          out.all.insert(id);
          if (!token.is_cancelled()) out.live.insert(id);
        }
        return out;
      },
      kTokensPoisoned);
  const auto roots = hub_cache_roots();
  // The registry lock stays held across the presence checks: readers see the refresh whole.
  registry_.with(
      [&](ModelRegistry& r) {
        // Collected first and erased afterwards, because erasing inside the loop would invalidate
        // the iterator it stands on.
        std::vector<std::string> vanished;
        for (auto& [id, info] : r) {
          const auto* hub = info.source.hugging_face();
          const fs::path local = models_dir_ / info.filename;
          bool downloaded = is_present_model_file(local);
          // The cache is searched only for hub models not already found in the models folder.
          if (hub && !downloaded)
            downloaded =
                find_hub_cached_file(roots, hub->repo_id, hub->revision, info.filename).has_value();
          info.is_downloaded = downloaded;
          info.is_downloading = running.live.contains(id);
          info.partial_size = partial_size_of(models_dir_ / partial_name(info.filename));
          // An entry goes only if its file is missing, no download holds a token for it and it is
          // custom or a non-default hub file. A custom model whose file the user deleted leaves
          // the list; a built-in one stays as not downloaded.
          if (!downloaded && !running.all.contains(id) &&
              (info.is_custom || (hub && is_non_default_catalog_file(hub->repo_id, info.filename))))
            vanished.push_back(id);
        }
        for (const auto& id : vanished) r.erase(id);
      },
      kRegistryPoisoned);
}

bool ModelManager::any_model_file_exists(std::span<const std::string_view> names) const {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return exists_no_error(models_dir_ / name); });
}

// First clears a selection whose model is gone, then picks a downloaded model if none is selected.
// Clearing happens before the onboarding check, so a stale choice goes even while automatic
// selection is still held back.
void ModelManager::auto_select_model() {
  const AppSettings settings = load_or_create_app_settings(app_);
  // Followed separately because `settings` is a snapshot and does not show the clearing below.
  std::string selected = settings.selected_model;
  if (!selected.empty()) {
    const auto info = get_model_info(selected);
    bool keep = info && info->is_downloaded;
    // A retired model can still be used from its old files, so any one of them on disk is enough
    // to keep the selection.
    if (const RetiredModelRow* row = find_retired_model(selected))
      keep = keep || any_model_file_exists(row->on_disk_names);
    if (!keep) {
      NORU_INFO(kTarget, "Selected model '{}' is not available on disk; clearing selection",
                selected);
      update_settings(app_, [](AppSettings& s) { s.selected_model.clear(); });
      selected.clear();
    }
  }
  if (!settings.onboarding_completed) {
    NORU_DEBUG(kTarget, "Skipping model auto-selection until onboarding is complete");
    return;
  }
  if (!selected.empty()) return;
  // The list is already sorted, so the first downloaded model is the best placed one. With none
  // downloaded the selection stays empty.
  for (const auto& model : get_available_models()) {
    if (!model.is_downloaded) continue;
    NORU_INFO(kTarget, "Auto-selecting model: {} ({})", model.id, model.name);
    update_settings(app_, [&](AppSettings& s) { s.selected_model = model.id; });
    NORU_INFO(kTarget, "Successfully auto-selected model: {}", model.id);
    return;
  }
}

// Looks for models added to the disk since the last scan and merges them in. A call made while
// another scan is running returns at once without waiting for it.
void ModelManager::rescan_models() {
  // The exchange sets the flag and tells its old value in one step, so of two simultaneous callers
  // only one goes on.
  if (is_rescanning_.exchange(true)) {
    NORU_DEBUG(kTarget, "Model rescan already in progress; skipping");
    return;
  }
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag.store(false); }
  } clear_flag{is_rescanning_};

  // The scan works on a copy, so readers are not held up while folders are searched.
  ModelRegistry copy = registry_.with([](const ModelRegistry& r) { return r; }, kRegistryPoisoned);
  if (auto found = discover_custom_models(models_dir_, copy); !found)
    NORU_WARN(kTarget, "Rescan: failed to discover custom models: {}", found.error().message);
  discover_hub_cache_models(copy, hub_cache_roots(), builtin_discovery_catalog());
  const std::size_t added = registry_.with(
      [&](ModelRegistry& r) {
        std::size_t count = 0;
        for (auto& [id, info] : copy) {
          // Only ids missing from the live map are added. Entries that changed during the scan
          // keep their live values, and the count covers just the new ones: 10 live and 12 in the
          // copy add 2.
          if (r.emplace(id, std::move(info)).second) ++count;
        }
        return count;
      },
      kRegistryPoisoned);
  update_download_status();
  auto_select_model();
  if (added > 0) NORU_INFO(kTarget, "Model rescan discovered {} new model(s)", added);
  emit_models_updated();
}

// Claims the id for one download. The lookup and insertion are a single step under the lock, so
// two callers cannot both succeed. A successful claim has to be matched by `end_download`, or the
// id stays taken.
Result<CancellationToken> ModelManager::begin_download(std::string_view id) {
  auto token = tokens_.with(
      [&](TokenMap& tokens) -> std::optional<CancellationToken> {
        auto [it, inserted] = tokens.try_emplace(std::string(id));
        if (!inserted) return std::nullopt;
        // The map keeps one handle and the download gets another to the same token, which is how
        // `cancel_download` reaches it.
        return it->second;
      },
      kTokensPoisoned);
  if (!token) return fail(ErrorKind::Unavailable, "Model {} is already downloading", id);
  return *token;
}

// Releases the claim. An id that is not registered is ignored, so an extra call does no harm.
void ModelManager::end_download(std::string_view id) {
  tokens_.with([&](TokenMap& tokens) { tokens.erase(std::string(id)); }, kTokensPoisoned);
}

bool ModelManager::is_download_running(std::string_view id) const {
  return tokens_.with([&](const TokenMap& tokens) { return tokens.contains(std::string(id)); },
                      kTokensPoisoned);
}

// Signals the download and returns without waiting for it. The token stays registered until the
// download itself ends, and until then a new download or a deletion of the same model is refused.
void ModelManager::cancel_download(std::string_view id) {
  NORU_DEBUG(kTarget, "ModelManager: cancel_download called for: {}", id);
  const bool found = tokens_.with(
      [&](const TokenMap& tokens) {
        const auto it = tokens.find(std::string(id));
        if (it == tokens.end()) return false;
        it->second.cancel();
        return true;
      },
      kTokensPoisoned);
  if (found) NORU_INFO(kTarget, "Cancellation token triggered for: {}", id);
  else NORU_WARN(kTarget, "No active download found for: {}", id);
  update_model(id, [](ModelInfo& info) { info.is_downloading = false; });
  // The cancelled token no longer counts as live, so the refresh keeps the flag cleared and reads
  // the partial size from disk.
  update_download_status();
  (void)app_.emitter().emit("model-download-cancelled", json::write_to_text([&](json::Sink& out) {
                              json::write_value(out, std::string(id));
                            }));
  NORU_INFO(kTarget, "Download cancellation initiated for: {}", id);
}

// Deletes a model's files and then brings the registry into line. A failed deletion returns before
// the registry is changed and before the event is sent.
Status ModelManager::delete_model(std::string_view id) {
  NORU_DEBUG(kTarget, "ModelManager: delete_model called for: {}", id);
  // This also covers a cancelled download that has not ended yet, which may still be writing to
  // the files.
  if (is_download_running(id))
    return fail(ErrorKind::Unavailable, "Model {} is already downloading", id);
  const auto info = get_model_info(id);
  if (!info) return fail(ErrorKind::NotFound, "Model not found: {}", id);
  NORU_DEBUG(kTarget, "ModelManager: Found model info: {}", model_info_debug(*info));

  if (const auto* hub = info->source.hugging_face()) {
    const HubModelFiles files{hub_cache_roots(), hub->repo_id, hub->revision, info->filename,
                              models_dir_};
    NORU_TRY(delete_hub_model_files(files, id));
    // An extra file's entry disappears with the file, while the model's own file stays listed and
    // can be downloaded again.
    if (is_extra_catalog_file(hub->repo_id, info->filename))
      registry_.with([&](ModelRegistry& r) { r.erase(std::string(id)); }, kRegistryPoisoned);
    update_download_status();
  } else {
    NORU_TRY(delete_models_folder_files(models_dir_, info->filename, id));
    // A custom model has no source to fetch it from again, so its entry is removed outright.
    if (info->is_custom) {
      registry_.with([&](ModelRegistry& r) { r.erase(std::string(id)); }, kRegistryPoisoned);
      NORU_DEBUG(kTarget, "ModelManager: removed custom model from available models");
    } else {
      update_download_status();
      NORU_DEBUG(kTarget, "ModelManager: download status updated");
    }
  }
  (void)app_.emitter().emit("model-deleted", json::write_to_text([&](json::Sink& out) {
                              json::write_value(out, std::string(id));
                            }));
  return {};
}

Status ModelManager::delete_retired_model(std::string_view id) {
  return delete_retired_model_files(models_dir_, id);
}

std::vector<RetiredModel> ModelManager::get_retired_models() const {
  std::vector<RetiredModel> out;
  for (const auto& row : RETIRED_MODELS) {
    // One remaining file is enough to list a retired model, so that the user can still delete it.
    if (any_model_file_exists(row.on_disk_names)) out.push_back(retired_model(row));
  }
  return out;
}

// The event carries JSON null: it only says that the list changed, and listeners ask for the new
// one.
void ModelManager::emit_models_updated() const {
  (void)app_.emitter().emit("models-updated", "null");
}

}  // namespace noru
