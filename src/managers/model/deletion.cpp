/*
 * Deletes model files in three settings: a plain file with its partial download in the models
 * folder, a model in the Hugging Face cache, and the leftovers of a retired model. Every removal
 * goes through the caller's RemoveEntryFn, with remove_entry as the plain implementation. The
 * first failure ends the operation and is returned, while whatever was removed before it stays
 * removed. In the cache, the shared blob behind a link is deleted only when no other snapshot
 * entry points to it, and always before the link itself.
 */
#include "managers/model/deletion.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/format/debug.h"
#include "core/log/log.h"
#include "core/utf/utf.h"
#include "managers/model/hub_cache.h"
#include "managers/model/retired_models.h"

namespace noru {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "noru_app_lib::managers::model";

std::string shown(const fs::path& path) { return format::quoted(path.string()); }
std::string os_error(const std::error_code& ec) { return os_error_text(ec.value()); }

// One file or link. A real folder is refused as the system refuses to unlink one, so that the
// injected remover, which also takes empty folders, is never asked to.
bool remove_one_file(const fs::path& path, const RemoveEntryFn& remove, std::error_code& ec) {
  // A failed lookup is not reported from here: the path goes on to `remove`, whose own error
  // counts.
  std::error_code st;
  if (fs::symlink_status(path, st).type() == fs::file_type::directory) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  return remove(path, ec);
}

// `path` with everything under it; links are removed, never followed.
Status remove_tree(const fs::path& path, const RemoveEntryFn& remove) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder skips the loop and is unlinked
  // while its target's contents stay.
  if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      NORU_TRY(remove_tree(it->path(), remove));
    }
    // A failed listing also ends the loop, so the error must be checked before the folder itself
    // is removed. The children go first because a folder can only be removed once empty.
    if (ec) return fail(ErrorKind::Io, os_error(ec));
  }
  remove(path, ec);
  if (ec) return fail(ErrorKind::Io, os_error(ec));
  return {};
}

// A models-folder file, when it exists (links followed, as a reader would see it).
Result<bool> remove_models_folder_file(const fs::path& path, const RemoveEntryFn& remove,
                                       std::string_view what) {
  std::error_code ec;
  // A link whose target is gone counts as absent here and is left in place, unlike in
  // remove_file_if_exists.
  if (!fs::exists(path, ec)) return false;
  NORU_INFO(kTarget, "Deleting {} file at: {}", what, shown(path));
  remove_one_file(path, remove, ec);
  if (ec) return fail(ErrorKind::Io, os_error(ec));
  return true;
}

// The nearest of `entry` and its ancestors named `models--…`.
std::optional<fs::path> repo_folder_of(const fs::path& entry) {
  // Climbs from the entry itself: "/c/models--o--n/snapshots/r/f" yields "/c/models--o--n". The
  // root is its own parent, so the check at the end of the loop stops an endless climb.
  for (fs::path p = entry; !p.empty(); p = p.parent_path()) {
    const std::string name = p.filename().string();
    if (utf::is_valid_utf8(name) && name.rfind("models--", 0) == 0) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// The blob behind the link `entry` when nothing else needs it. Every doubt keeps the blob.
std::optional<fs::path> unneeded_blob(const fs::path& entry, const fs::path& repo,
                                      const std::set<fs::path>& excluded) {
  auto keep = [&](const std::string& why) {
    NORU_WARN(kTarget, "Keeping HF cache blob for {}: {}", shown(entry), why);
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path target = fs::canonical(entry, ec);
  // A dangling link has no blob left to delete, so this is no doubt worth a warning.
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return keep(os_error(ec));
  // Both sides are canonical, so the comparison still holds when the cache is reached through a
  // link. A target that is not directly inside this repository's blobs folder is left alone.
  const fs::path blobs = fs::canonical(repo / "blobs", ec);
  if (ec) return keep(os_error(ec));
  if (target.parent_path() != blobs) return std::nullopt;
  // If revisions A and B both link to one blob, deleting A's file finds B's link here and keeps
  // the blob. A failed scan keeps it as well.
  const Result<bool> used = blob_referenced_elsewhere(repo / "snapshots", target, excluded);
  if (!used) return keep(used.error().message);
  if (*used) return std::nullopt;
  return target;
}

}  // namespace

bool remove_entry(const fs::path& path, std::error_code& ec) { return fs::remove(path, ec); }

// lstat examines the link rather than its target, so dangling links count; a path that can't be
// examined gives false.
bool is_symlink(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<bool> remove_file_if_exists(const fs::path& path, const RemoveEntryFn& remove) {
  std::error_code ec;
  // Links are not followed, because delete_hub_model_files may just have deleted the blob behind
  // this one. A check that followed links would take the dangling link for missing and leave it
  // behind.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return false;
  const bool removed = remove_one_file(path, remove, ec);
  if (ec) return fail(ErrorKind::Io, "couldn't remove {}: {}", path.string(), os_error(ec));
  return removed;
}

// Searches the snapshots tree recursively for a link that resolves to `blob`, which must be
// canonical. `excluded` must hold lexically normal paths with the same prefix as `snapshots_dir`,
// since entries are matched by path text alone.
Result<bool> blob_referenced_elsewhere(const fs::path& snapshots_dir, const fs::path& blob,
                                       const std::set<fs::path>& excluded) {
  std::error_code ec;
  fs::directory_iterator it(snapshots_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (excluded.count(entry.lexically_normal()) != 0) continue;
    if (noru::is_symlink(entry)) {
      std::error_code rc;
      const fs::path target = fs::canonical(entry, rc);
      // A dangling link holds no blob, so it must not stop the scan as an error would.
      if (rc == std::errc::no_such_file_or_directory) continue;
      if (rc) return fail(ErrorKind::Io, "couldn't resolve {}: {}", entry.string(), os_error(rc));
      if (target == blob) return true;
    } else if (std::error_code st;
               fs::symlink_status(entry, st).type() == fs::file_type::directory) {
      if (NORU_TRY(blob_referenced_elsewhere(entry, blob, excluded))) return true;
    }
  }
  // A folder that can't be listed is an error rather than "not referenced", so that the caller
  // keeps the blob.
  if (ec) return fail(ErrorKind::Io, "couldn't list {}: {}", snapshots_dir.string(), os_error(ec));
  return false;
}

Result<bool> delete_models_folder_files(const fs::path& models_dir, std::string_view filename,
                                        std::string_view model_id, const RemoveEntryFn& remove) {
  const fs::path model_path = models_dir / std::string(filename);
  const fs::path partial_path = models_dir / (std::string(filename) + ".partial");
  NORU_DEBUG(kTarget, "ModelManager: Model path: {}", shown(model_path));
  NORU_DEBUG(kTarget, "ModelManager: Partial path: {}", shown(partial_path));
  const bool model_removed = NORU_TRY(remove_models_folder_file(model_path, remove, "model"));
  if (model_removed) NORU_INFO(kTarget, "Model file deleted successfully");
  // Reached only when the model file was absent or went without an error; a failure above leaves
  // the partial file in place.
  const bool partial_removed = NORU_TRY(remove_models_folder_file(partial_path, remove, "partial"));
  if (partial_removed) NORU_INFO(kTarget, "Partial file deleted successfully");
  if (!model_removed && !partial_removed) {
    NORU_DEBUG(kTarget, "ModelManager: no files found on disk for {}", model_id);
  }
  return model_removed || partial_removed;
}

Result<bool> delete_hub_model_files(const HubModelFiles& files, std::string_view model_id,
                                    const RemoveEntryFn& remove) {
  const std::vector<fs::path> entries =
      hub_cached_file_candidates(files.roots, files.repo_id, files.revision, files.filename);
  std::set<fs::path> excluded;
  // Filled completely before anything is deleted, so that candidates don't count as users of each
  // other's blob. If two of them link to one blob, the first deletes it, and the second is then a
  // dangling link that is simply removed.
  for (const fs::path& entry : entries) excluded.insert(entry.lexically_normal());

  bool removed = false;
  for (const fs::path& entry : entries) {
    const std::optional<fs::path> repo = repo_folder_of(entry);
    if (noru::is_symlink(entry) && repo) {
      // The blob can only be found through the link, so it goes first. If its removal fails, the
      // function returns with the link intact, and a later call can find the blob again.
      if (std::optional<fs::path> blob = unneeded_blob(entry, *repo, excluded)) {
        NORU_INFO(kTarget, "Deleting HF cache blob at: {}", shown(*blob));
        removed |= NORU_TRY(remove_file_if_exists(*blob, remove));
      }
    }
    NORU_INFO(kTarget, "Deleting HF cache file at: {}", shown(entry));
    removed |= NORU_TRY(remove_file_if_exists(entry, remove));
  }
  // Both copies in the models folder log as the model file.
  const std::string name(files.filename);
  for (const fs::path& path : {files.models_dir / name, files.models_dir / (name + ".partial")}) {
    removed |= NORU_TRY(remove_models_folder_file(path, remove, "model"));
  }
  if (!removed) {
    NORU_DEBUG(kTarget, "ModelManager: no HF cache/model files found on disk for {}", model_id);
  }
  return removed;
}

Status delete_retired_model_files(const fs::path& models_dir, std::string_view retired_id,
                                  const RemoveEntryFn& remove) {
  // An unknown id is refused before the disk is touched, so only names from the retired table are
  // ever deleted.
  const RetiredModelRow* row = find_retired_model(retired_id);
  if (row == nullptr) return fail(ErrorKind::NotFound, "Not a retired model: {}", retired_id);
  for (std::string_view name : row->on_disk_names) {
    // A name "m" is tried as "m", "m.partial" and "m.extracting", and each may be a file or a
    // whole folder. Absent ones are skipped, so a repeated call succeeds with nothing left to do.
    for (std::string_view suffix : {"", ".partial", ".extracting"}) {
      const fs::path path = models_dir / (std::string(name) + std::string(suffix));
      // Existence follows links, as a reader sees the folder; the removal never does.
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;
      NORU_TRY(remove_tree(path, remove));
      NORU_INFO(kTarget, "Deleted retired model files at {}", shown(path));
    }
  }
  return {};
}

}  // namespace noru
