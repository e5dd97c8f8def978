/*
 * Finds model files in the on-disk hub cache by turning environment settings into an ordered list
 * of hub roots and then ranking the snapshot folders of one repository across those roots. The
 * lookups for deletion and for presence both walk that same ranked list, so they agree on which
 * copy comes first. Text read from the cache must be a plain component before it joins a path, and
 * folders and links are resolved before they count. File-system errors become "not found" or a
 * skipped entry instead of exceptions where an error code is passed. No state is kept between
 * calls, so each lookup reads the disk again.
 */
#include "managers/model/hub_cache.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/env/env.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "folders/folders.h"

namespace noru {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "noru_app_lib::managers::model";

std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

fs::path hub_under(const fs::path& hf_home) { return hf_home / "hub"; }
std::optional<fs::path> profile_hub(const HubCacheInputs& in) {
  if (!in.profile_dir) return std::nullopt;
  return *in.profile_dir / ".cache" / "huggingface" / "hub";
}

// The trimmed text of a refs file, when it is UTF-8 and one plain component.
std::optional<std::string> read_ref(const fs::path& repo_dir, std::string_view name) {
  // A revision containing a slash, such as "refs/pr/1", stops here before it can form a path, so
  // the caller falls back to using the revision text itself.
  if (!is_plain_path_component(name)) return std::nullopt;
  std::ifstream in(repo_dir / "refs" / fs::path(std::string(name)), std::ios::binary);
  if (!in) return std::nullopt;
  // A commit id is 40 characters; anything much longer is not one.
  std::string text(256, '\0');
  // A file shorter than the buffer sets the stream's fail state, which is expected; gcount still
  // gives the bytes read, and the resize drops the unused zeros.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!utf::is_valid_utf8(text)) return std::nullopt;
  std::string trimmed(unicode::trim_white_space(text));
  if (!is_plain_path_component(trimmed)) return std::nullopt;
  return trimmed;
}

// True when `path` resolves to a place inside the resolved `dir`.
bool resolves_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  return !ec && resolves_inside_real(path, real_dir);
}

// One usable snapshot folder with its sort keys. `root` is an index into the caller's roots, so a
// lower value means a preferred root, and `repo_dir` stays alongside because link checks need the
// `blobs` folder of the same repository.
struct Snapshot {
  int rank = 2;
  std::size_t root = 0;
  fs::path dir;
  fs::path repo_dir;
};

std::vector<Snapshot> snapshots(const std::vector<fs::path>& roots, std::string_view repo_id,
                                std::string_view revision) {
  std::vector<Snapshot> found;
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const fs::path repo_dir = roots[r] / hub_repo_folder_name(repo_id);
    const fs::path snaps = repo_dir / "snapshots";
    const std::optional<std::string> resolved_ref = read_ref(repo_dir, revision);
    const std::optional<std::string> main = read_ref(repo_dir, "main");
    // Without a usable ref, the revision is taken as the folder name itself, which is how a full
    // commit id works.
    const std::string resolved = resolved_ref ? *resolved_ref : std::string(revision);

    std::vector<fs::path> candidates;
    // The named folders are queued before the listing, so they are still tried when `snapshots`
    // cannot be listed.
    for (const std::string& name : {resolved, std::string(revision)}) {
      if (is_plain_path_component(name)) candidates.push_back(snaps / name);
    }
    if (main) candidates.push_back(snaps / *main);
    std::error_code ec;
    fs::directory_iterator it(snaps, ec);
    if (ec) {
      // A missing folder just means this root doesn't hold the repository, so only other errors
      // are logged.
      if (ec != std::errc::no_such_file_or_directory) {
        NORU_WARN(kTarget, "Couldn't list HF snapshots at {}: {}", snaps.string(), os_error(ec));
      }
    } else {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error part way through ends the listing but keeps the entries gathered so far.
        if (ec) break;
        candidates.push_back(it->path());
      }
    }

    // Resolving costs a system call per path component: once per folder, never twice.
    std::error_code rc;
    const fs::path real_repo = fs::canonical(repo_dir, rc);
    if (rc) continue;
    std::set<fs::path> seen;
    for (const fs::path& dir : candidates) {
      // Named folders turn up again in the listing under the same path, and the set drops the
      // repeat before any disk access.
      if (!seen.insert(dir).second) continue;
      const std::string name = dir.filename().string();
      if (!utf::is_valid_utf8(name)) continue;
      std::error_code st;
      if (!fs::is_directory(dir, st)) continue;
      if (!resolves_inside_real(dir, real_repo)) continue;
      // With revision "v1" whose ref holds "abc", and `refs/main` holding "def", folder "abc" gets
      // 0, "def" gets 1 and the rest get 2. If both refs hold "abc", it gets 0, because the
      // requested revision is tested first.
      const int rank = (name == revision || name == resolved) ? 0 : (main && name == *main) ? 1 : 2;
      found.push_back({rank, r, dir, repo_dir});
    }
  }
  // Rank comes before root, so a matching revision in the second root beats an unrelated snapshot
  // in the first. The path as last key makes the result independent of directory listing order.
  std::sort(found.begin(), found.end(), [](const Snapshot& a, const Snapshot& b) {
    return std::tie(a.rank, a.root, a.dir) < std::tie(b.rank, b.root, b.dir);
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Snapshot& a, const Snapshot& b) {
                            return a.rank == b.rank && a.root == b.root && a.dir == b.dir;
                          }),
              found.end());
  return found;
}

}  // namespace

HubCacheInputs hub_cache_inputs(const Environment& env) {
  HubCacheInputs in;
  in.hf_home = env.get("HF_HOME");
#ifdef _WIN32
  std::optional<std::string> profile = env.get("USERPROFILE");
#else
  std::optional<std::string> profile = env.get("HOME");
#endif
  if (profile && !profile->empty()) in.profile_dir = fs::path(*profile);
  in.portable = portable_data_dir().has_value();
  in.startup_hf_home = user_hf_home();
  return in;
}

std::vector<fs::path> hub_cache_roots(const HubCacheInputs& in) {
  std::vector<fs::path> roots;
  // A value that isn't valid UTF-8 is treated like an unset one and falls through to the profile
  // folder.
  if (in.hf_home && utf::is_valid_utf8(*in.hf_home)) {
    roots.push_back(hub_under(*in.hf_home));
  } else if (auto hub = profile_hub(in)) {
    roots.push_back(*hub);
  }
  // The start-up value stands in for the user's ordinary cache here, since the current HF_HOME may
  // differ from it. If both give the same hub, only one root remains.
  if (in.portable) {
    std::optional<fs::path> second = in.startup_hf_home
                                         ? std::optional<fs::path>(hub_under(*in.startup_hf_home))
                                         : profile_hub(in);
    // Compared component by component, as paths, not as texts.
    if (second && (roots.empty() || *second != roots.front())) roots.push_back(*second);
  }
  return roots;
}

std::vector<fs::path> hub_cache_roots() {
  return hub_cache_roots(hub_cache_inputs(process_environment()));
}

std::string hub_repo_folder_name(std::string_view repo_id) {
  std::string out = "models--";
  for (char c : repo_id) {
    if (c == '/') {
      out += "--";
    } else {
      out += c;
    }
  }
  return out;
}

bool is_plain_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The ranges are spelled out in ASCII, so the locale has no say, and separators and drive colons
  // are refused.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::vector<fs::path> hub_snapshot_dirs(const std::vector<fs::path>& roots,
                                        std::string_view repo_id, std::string_view revision) {
  std::vector<fs::path> out;
  for (Snapshot& s : snapshots(roots, repo_id, revision)) out.push_back(std::move(s.dir));
  return out;
}

std::vector<fs::path> hub_cached_file_candidates(const std::vector<fs::path>& roots,
                                                 std::string_view repo_id,
                                                 std::string_view revision,
                                                 std::string_view filename) {
  std::vector<fs::path> out;
  for (const fs::path& dir : hub_snapshot_dirs(roots, repo_id, revision)) {
    fs::path candidate = dir / std::string(filename);
    std::error_code ec;
    // is_regular_file follows links and is false for a broken one; is_symlink looks at the entry
    // itself and so keeps it.
    if (fs::is_regular_file(candidate, ec) || fs::is_symlink(candidate, ec)) {
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

std::optional<fs::path> find_hub_cached_file(const std::vector<fs::path>& roots,
                                             std::string_view repo_id, std::string_view revision,
                                             std::string_view filename) {
  for (const Snapshot& s : snapshots(roots, repo_id, revision)) {
    fs::path candidate = s.dir / std::string(filename);
    if (is_present_hub_entry(candidate, s.repo_dir)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_hub_cached_file(std::string_view repo_id, std::string_view revision,
                                             std::string_view filename) {
  return find_hub_cached_file(hub_cache_roots(), repo_id, revision, filename);
}

bool resolves_inside_real(const fs::path& path, const fs::path& real_dir) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  // Comparing components avoids false prefix matches: "/c/repo" doesn't contain "/c/repo2/x",
  // though the text begins alike. The second test excludes the folder itself, where both paths end
  // together.
  auto [d, p] = std::mismatch(real_dir.begin(), real_dir.end(), real.begin(), real.end());
  return d == real_dir.end() && p != real.end();
}

bool is_present_hub_entry(const fs::path& entry, const fs::path& repo_dir) {
  std::error_code ec;
  // The entry's own type is read without following links, so a plain file is accepted before
  // `blobs` is ever resolved.
  const fs::file_status own = fs::symlink_status(entry, ec);
  if (ec) return false;
  if (fs::is_regular_file(own)) return true;
  if (!fs::is_symlink(own)) return false;
  // If `blobs` is missing it can't be resolved, and the link doesn't count.
  return fs::is_regular_file(entry, ec) && resolves_inside(entry, repo_dir / "blobs");
}

bool is_present_model_file(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::string prettify_model_name(std::string_view stem) {
  std::string spaced(stem);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  // These views point into `spaced`, which must stay unchanged until the output is built.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  std::string_view text(spaced);
  while (pos < text.size()) {
    const utf::Decoded d = utf::decode_utf8(text.substr(pos));
    if (d.is_valid && unicode::is_white_space(d.code_point)) {
      // Empty pieces are skipped, so "my--model_v2" becomes "My Model V2" with single blanks.
      // Invalid bytes never count as white space and stay in their piece.
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + d.length;
    }
    pos += d.length;
  }
  if (pos > start) pieces.push_back(text.substr(start, pos - start));

  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += ' ';
    // The first character may take several bytes, so its decoded length decides where the
    // upper-cased part ends.
    const std::size_t first = utf::decode_utf8(piece).length;
    out += unicode::to_upper(piece.substr(0, first));
    out += piece.substr(first);
  }
  return out;
}

}  // namespace noru
