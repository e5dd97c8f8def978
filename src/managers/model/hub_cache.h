#pragma once
// The shared model-hub cache as other tools lay it out: `models--<org>--<name>/` with `refs/`,
// `snapshots/<commit>/` and `blobs/`. Only reads here. The cache is written by other programs,
// so what it says is outside input: a refs file's text becomes a path only as one plain
// component, a snapshot folder counts only when it resolves inside its repository folder, and
// a file counts as present only when it is a regular file or a link into the repository's own
// blobs. Safe from any thread; blocking file-system reads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noru {

class Environment;

// What decides the hub roots, so tests give their own.
struct HubCacheInputs {
  std::optional<std::string> hf_home;                // HF_HOME at the moment of the call
  std::optional<std::filesystem::path> profile_dir;  // the user profile folder
  bool portable = false;
  std::optional<std::string> startup_hf_home;  // HF_HOME when the program started
};

// This process's inputs: `env`, the portable decision and the start-up HF_HOME.
HubCacheInputs hub_cache_inputs(const Environment& env);

// `$HF_HOME/hub`, else `<profile>/.cache/huggingface/hub`; in portable mode also the user's
// ordinary cache when it differs. Without HF_HOME and a profile folder there is no first root.
std::vector<std::filesystem::path> hub_cache_roots(const HubCacheInputs& inputs);
std::vector<std::filesystem::path> hub_cache_roots();  // this process

// `models--org--name` for "org/name".
std::string hub_repo_folder_name(std::string_view repo_id);

// True for one plain path component of [0-9A-Za-z._-], not "." or "..": the only form in
// which a name from the cache or a server becomes part of a path.
bool is_plain_path_component(std::string_view name);

// The repository's snapshot folders across `roots`: first those of `revision` (or of the
// commit its refs file names), then the one `refs/main` names, then all others; each group by
// root order, then path. Logs a warning when a `snapshots` folder cannot be listed.
std::vector<std::filesystem::path> hub_snapshot_dirs(
    const std::vector<std::filesystem::path>& roots, std::string_view repo_id,
    std::string_view revision);

// `filename` in each of those folders where it is a regular file or any symbolic link (broken
// ones too): every copy that a deletion must consider.
std::vector<std::filesystem::path> hub_cached_file_candidates(
    const std::vector<std::filesystem::path>& roots, std::string_view repo_id,
    std::string_view revision, std::string_view filename);

// The first candidate that is present by `is_present_hub_entry`, or none.
std::optional<std::filesystem::path> find_hub_cached_file(
    const std::vector<std::filesystem::path>& roots, std::string_view repo_id,
    std::string_view revision, std::string_view filename);
std::optional<std::filesystem::path> find_hub_cached_file(std::string_view repo_id,
                                                          std::string_view revision,
                                                          std::string_view filename);

// True when `path` resolves to a place strictly inside `real_dir`, a folder already resolved
// (as fs::canonical gives it). Links are followed; a broken one resolves nowhere.
bool resolves_inside_real(const std::filesystem::path& path, const std::filesystem::path& real_dir);

// The presence rule of "downloaded": a snapshot entry counts when it is a regular file itself,
// or a link that resolves to a regular file inside `repo_dir/blobs`. A link elsewhere or a
// broken one does not count (a fetch replaces it).
bool is_present_hub_entry(const std::filesystem::path& entry,
                          const std::filesystem::path& repo_dir);
// A file in the models folder counts when it is a regular file, links followed; a folder or a
// broken link does not.
bool is_present_model_file(const std::filesystem::path& file);

// A display name from a file stem: "-" and "_" become blanks, pieces split at Unicode white
// space, each piece's first character upper-cased by the full mapping ("ß" gives "SS").
std::string prettify_model_name(std::string_view stem);

}  // namespace noru
