#pragma once
// The model registry and its files: the five built-in download entries, the catalog models,
// what discovery found on disk and in the shared hub cache, and which of them are downloaded,
// downloading or selected. Created once at start-up and managed as `ModelManager`. Safe from any
// thread: the registry and the download tokens each have their own lock, never held together
// nor across file work; file-system calls block.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "config/app_config.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "managers/model/cancellation.h"
#include "managers/model/download_types.h"
#include "managers/model/model_info.h"
#include "managers/model/progress.h"
#include "managers/model/retired_models.h"
#include "notices/notice.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kModelManagerTarget = "noru_app_lib::managers::model";

// One hub attempt's transfer of one file into the hub cache, checked against `expected` when
// it is a catalog file: the cached file's path, or a hub error (kind Cancelled when `token`
// stopped it). Blocks its thread.
using HubFetch = std::function<Result<std::filesystem::path>(
    std::string_view repo_id, std::string_view revision, std::string_view filename,
    const std::optional<ExpectedFile>& expected, HubProgressSink& sink,
    const CancellationToken& token)>;
// Makes one attempt's fetch with `streams` parallel streams; the error is the text that
// "Failed to init Hugging Face API: {}" carries.
using HubFetchFactory = std::function<Result<HubFetch>(std::size_t streams)>;

// What some catalog files are instead of what the catalog says: its embedded digests are
// placeholders, so tests and the test host, which serve files of their own, manage one and
// set theirs. The shipped program never makes one. Safe from any thread.
class CatalogFileOverrides {
 public:
  void set(std::string repo_id, std::string filename, ExpectedFile expected);
  std::optional<ExpectedFile> find(std::string_view repo_id, std::string_view filename) const;

 private:
  // By (repository, file name).
  mutable Guarded<std::map<std::pair<std::string, std::string>, ExpectedFile>> files_;
};

// What construction takes from outside; the defaults are the program's own.
struct ModelManagerOptions {
  // The built-in entries' download mirror and their digests by file name.
  std::string mirror_base = std::string(config::kApplicationConfig.models.mirror_base);
  std::span<const config::BuiltinModelDigest> digests =
      config::kApplicationConfig.models.builtin_digests;
  // The hub cache roots, asked anew at every lookup (HF_HOME is read at call time).
  std::function<std::vector<std::filesystem::path>()> hub_roots;
  // The hub transfers; none: a hub client from the process environment.
  HubFetchFactory hub_fetch;
  // Where download threads come from; none: the real factory.
  ThreadFactory* threads = nullptr;
};

class ModelManager {
 public:
  // Builds the registry: built-in entries, catalog seeding, discovery, the bundled model's
  // copy, the download status and the auto-selection. Fails with "Failed to get app data dir:
  // {}", or with the file-system error of creating the models folder or copying the bundled
  // model.
  static Result<std::shared_ptr<ModelManager>> create(const shell::AppHandle& app,
                                                      ModelManagerOptions options = {});

  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;
  // Cancels the running downloads and joins their threads.
  ~ModelManager();

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::string& mirror_base() const { return mirror_base_; }

  // Copies, sorted by featured rank, recommended, accuracy and speed (higher first), name.
  std::vector<ModelInfo> get_available_models() const;
  // The downloaded ones' (id, name), in that order, without copying whole records.
  std::vector<std::pair<std::string, std::string>> downloaded_models() const;
  std::optional<ModelInfo> get_model_info(std::string_view id) const;
  // The complete file to load, or the error text the caller shows.
  Result<std::filesystem::path> get_model_path(std::string_view id);
  std::optional<std::filesystem::path> language_detector_path() const;
  // A downloaded model's file is gone: a discovered entry leaves, others become not
  // downloaded; "models-updated" follows.
  void on_model_file_missing(std::string_view id);
  // The notice of a failed load: the model's name and the error, or the error alone.
  Notice describe_model_error(std::string_view id, std::string_view error,
                              NoticeSource source) const;

  // What a download of `filename` of `repo_id` must give: the application's
  // CatalogFileOverrides for it when it manages one, else the catalog's; none for a file the
  // catalog does not list.
  std::optional<ExpectedFile> expected_catalog_file(std::string_view repo_id,
                                                    std::string_view filename) const;

  std::vector<std::filesystem::path> hub_cache_roots() const;
  std::optional<std::filesystem::path> find_cached_hub_file(std::string_view repo_id,
                                                            std::string_view revision,
                                                            std::string_view filename) const;

  // Recomputes every entry's `is_downloaded` and `partial_size`, clears `is_downloading`
  // except for running, uncancelled downloads, and drops vanished discovered entries.
  void update_download_status();
  void auto_select_model();
  // True when one of `names` exists in the models folder (a folder counts).
  bool any_model_file_exists(std::span<const std::string_view> names) const;
  // Single-flight: a second call while one runs returns at once.
  void rescan_models();

  // The token map. `begin_download` checks and inserts in one step: a second download of
  // the same id is refused with "Model {} is already downloading". `end_download` removes it.
  Result<CancellationToken> begin_download(std::string_view id);
  void end_download(std::string_view id);
  bool is_download_running(std::string_view id) const;
  // Cancels the token (the download removes its entry), refreshes and emits
  // "model-download-cancelled".
  void cancel_download(std::string_view id);

  // Changes the entry in place under the registry lock; false for an unknown id. `change` must
  // not call back into the manager.
  bool update_model(std::string_view id, const std::function<void(ModelInfo&)>& change);
  // Adds the entry when its id is new; false when it was present.
  bool insert_model(ModelInfo info);

  // The downloads. Each blocks its thread (a download thread, never a runtime worker) and
  // reports through "model-download-progress" and the verification events.
  //
  // One file of the hub into the hub cache: up to four attempts (4, 1, 1, 1 streams) watched
  // for stalls, with back-offs between them, then the mirrors in order into the models folder.
  Result<DownloadOutcome> download_from_hub(const HubDownloadRequest& request,
                                            const CancellationToken& token);
  // The catalog's language detector, one download at a time: Complete when it is present.
  Result<DownloadOutcome> download_language_detector(const DownloadProgressContext& progress,
                                                     const CancellationToken& token);
  // The model's file by its source, registered in the token map while it runs; a cancelled
  // download succeeds. Refused with "Model {} is already downloading" (kind AlreadyExists)
  // while one runs for the id.
  Status download_model(std::string_view id);
  // Runs `body` on a download thread of its own, joined at the latest by the destructor.
  Status start_download_thread(std::string name, std::function<void()> body);

  // Removes the model's files (models folder, or hub cache and models folder), updates the
  // registry and emits "model-deleted". Refused while the model downloads.
  Status delete_model(std::string_view id);
  Status delete_retired_model(std::string_view id);
  // The retired models with a name present in the models folder, in table order.
  std::vector<RetiredModel> get_retired_models() const;

 private:
  using TokenMap = std::unordered_map<std::string, CancellationToken>;

  ModelManager(shell::AppHandle app, std::filesystem::path models_dir, ModelRegistry registry,
               ModelManagerOptions options);
  void emit_models_updated() const;

  shell::AppHandle app_;
  std::filesystem::path models_dir_;
  std::string mirror_base_;
  std::function<std::vector<std::filesystem::path>()> hub_roots_;
  mutable Guarded<ModelRegistry> registry_;
  mutable Guarded<TokenMap> tokens_;
  std::atomic<bool> is_rescanning_{false};
  HubFetchFactory hub_fetch_;
  ThreadFactory* threads_;
  CancellableLock detector_lock_;
  struct DownloadThread {
    struct Mark {
      std::atomic<bool> is_done{false};
      std::atomic<std::thread::id> id{};
    };
    std::shared_ptr<Mark> mark;
    Thread thread;
  };
  Guarded<std::vector<DownloadThread>> download_threads_;  // last: joined first
};

// One mirror copy of a catalog file: "{base}/{repo}/{revision}/{file}", unescaped.
std::vector<MirrorSource> mirror_sources_for_file(std::string_view mirror_base,
                                                  std::string_view repo_id,
                                                  std::string_view revision,
                                                  std::string_view filename,
                                                  std::string_view sha256, std::uint64_t size);
// A language code's text before the first "-" or "_", with "no", "tl", "iw" and "jw" read as
// "nb", "fil", "he" and "jv".
std::string base_language_code(std::string_view code);

// The five built-in entries, their urls under `mirror_base` and their digests by file name.
std::vector<ModelInfo> builtin_model_infos(std::string_view mirror_base,
                                           std::span<const config::BuiltinModelDigest> digests);

// True when a catalog model of `repo_id` lists `filename` and it is not that model's own file
// (its quant's, else its first).
bool is_extra_catalog_file(const Catalog& catalog, std::string_view repo_id,
                           std::string_view filename);
bool is_extra_catalog_file(std::string_view repo_id, std::string_view filename);
// The size the catalog lists for `filename` of the model of `repo_id`.
std::optional<std::uint64_t> catalog_file_size(const Catalog& catalog, std::string_view repo_id,
                                               std::string_view filename);
std::optional<std::uint64_t> catalog_file_size(std::string_view repo_id, std::string_view filename);

}  // namespace noru
