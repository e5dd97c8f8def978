#pragma once
// The file work of deleting a model: the copies in the models folder, the entries of the shared
// hub cache with the blobs no other snapshot needs, and the leftovers of retired models. No
// registry, lock or event here: `ModelManager` does that around these calls. An entry is never
// followed for its own removal: a link is removed as a link, and only real folders are walked.
// Safe from any thread; blocking file-system work.

#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error/error.h"

namespace noru {

// Removes one directory entry without following it (a file, a link, an empty folder): true when
// removed, false when nothing was there; a failure sets `ec`. Tests pass their own to make a
// removal fail, since running as root no permission stops one.
using RemoveEntryFn = std::function<bool(const std::filesystem::path&, std::error_code&)>;
bool remove_entry(const std::filesystem::path& path, std::error_code& ec);  // the real one

// True for a symbolic link, judged on the entry itself (lstat). Call it as `noru::is_symlink`:
// argument lookup also finds the std::filesystem one, which takes a path too.
bool is_symlink(const std::filesystem::path& path);

// Removes the file or link at `path`: true when removed, false when nothing was there. Any other
// failure is an error (kind Io) "couldn't remove {path}: {system error}".
Result<bool> remove_file_if_exists(const std::filesystem::path& path,
                                   const RemoveEntryFn& remove = remove_entry);

// Whether a link under `snapshots_dir` (walked through real folders, in listing order) other than
// those in `excluded` resolves to `blob` (a canonical path). Broken links are ignored; a folder
// that cannot be listed or a link that cannot be resolved otherwise is an error (kind Io).
Result<bool> blob_referenced_elsewhere(const std::filesystem::path& snapshots_dir,
                                       const std::filesystem::path& blob,
                                       const std::set<std::filesystem::path>& excluded);

// The model's own file `filename` and its "{filename}.partial" in `models_dir`, for a `Url` or
// `Local` model `model_id` (used in the log lines). True when something was removed; a failed
// removal ends with the system's error text (kind Io), earlier removals stay.
Result<bool> delete_models_folder_files(const std::filesystem::path& models_dir,
                                        std::string_view filename, std::string_view model_id,
                                        const RemoveEntryFn& remove = remove_entry);

// Where a hub model's file lies: the cache roots to search (`hub_cache_roots()`), its
// repository, revision and file name, and the models folder for copies kept there too.
struct HubModelFiles {
  std::vector<std::filesystem::path> roots;
  std::string_view repo_id;
  std::string_view revision;
  std::string_view filename;
  std::filesystem::path models_dir;
};

// Every snapshot entry of the file under every root, each with its blob when no other link still
// resolves to it, then the models-folder copy and its ".partial". A blob whose use cannot be
// decided is kept with a warning. True when something was removed; the first failed removal
// ends the work with its error (kind Io), later entries stay. `model_id` is for the log lines.
Result<bool> delete_hub_model_files(const HubModelFiles& files, std::string_view model_id,
                                    const RemoveEntryFn& remove = remove_entry);

// Every name of the retired model `retired_id` in `models_dir`, each bare and with ".partial"
// and ".extracting": a folder with everything in it, a file, or a link itself (never what it
// points at). An id not in `RETIRED_MODELS` is an error (kind NotFound) "Not a retired model:
// {}"; a failed removal ends with the system's error text (kind Io), earlier removals stay.
Status delete_retired_model_files(const std::filesystem::path& models_dir,
                                  std::string_view retired_id,
                                  const RemoveEntryFn& remove = remove_entry);

}  // namespace noru
