/*
 * Decides once per process whether the application runs portable, and derives the data, log and
 * settings paths from that decision. detect_portable_mode stores the answer in a write-once cell;
 * the resolvers without arguments read that cell and hand it, with the process environment, to the
 * overloads that take both explicitly. A resolver called before the detection gets the normal-mode
 * folders, so the detection has to come first. The overloads for an AppHandle bypass the cell and
 * return the paths held by the shell.
 */
#include "folders/folders.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/files/files.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "shell/app_handle.h"

namespace fs = std::filesystem;

namespace noru {
namespace {

// Anything that cannot be read as a file (a folder, a broken link) gives nothing.
std::optional<std::string> read_file(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  // `fread` returns 0 at the end and on an error alike. Linux lets a folder be opened for reading
  // and fails only the read, so this check is what turns a folder into nothing.
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

bool exists_as_anything(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link exists; a path that cannot be
  // examined counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool is_magic_marker(const fs::path& marker) {
  auto text = read_file(marker);
  return text && utf::is_valid_utf8(*text) &&
         unicode::trim_white_space(*text).starts_with(kPortableMagic);
}

// A value written once; readers see nothing until it is published.
template <class T>
struct OnceCell {
  std::once_flag once;
  std::atomic<bool> ready{false};
  T value{};

  template <class F>
  void init(F&& make) {
    // A caller that arrives while the first is still at work waits here; once one `make` has
    // succeeded, no other is run.
    std::call_once(once, [&] {
      value = make();
      // Pairs with the acquire load in `get`: a reader that sees `ready` also sees the finished
      // `value`.
      ready.store(true, std::memory_order_release);
    });
  }
  std::optional<T> get() const {
    if (!ready.load(std::memory_order_acquire)) return std::nullopt;
    return value;
  }
};

struct ProcessFolders {
  OnceCell<std::optional<fs::path>> portable_dir;
  OnceCell<std::optional<std::string>> hf_home;
  OnceCell<bool> updater_disabled;
};

ProcessFolders& process_folders() {
  static ProcessFolders folders;
  return folders;
}

std::optional<fs::path> absolute_var(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With APPDATA empty, XDG_DATA_HOME `relative` and HOME `/h`, the first two are rejected and the
// result is `/h/.local/share`.
Result<fs::path> known_folder(const Environment& env, std::string_view windows_var,
                              std::string_view xdg_var, std::string_view home_suffix) {
  if (auto path = absolute_var(env, windows_var)) return *path;
  if (auto path = absolute_var(env, xdg_var)) return *path;
  if (auto home = absolute_var(env, "HOME")) return *home / fs::path(home_suffix);
  return fail(ErrorKind::NotFound, "unknown path");
}

}  // namespace

std::optional<fs::path> decide_portable_mode(const PortableProbe& probe) {
  // A bare `noru` has no parent; going on would look for the marker in the current directory.
  if (!probe.exe_path || !probe.exe_path->has_parent_path()) return std::nullopt;
  const fs::path exe_dir = probe.exe_path->parent_path();
  const fs::path marker = exe_dir / "portable";
  const fs::path data_dir = exe_dir / "Data";

  if (!is_magic_marker(marker)) {
    // Without the magic text a marker counts only beside something named `Data`, so an unrelated
    // file called `portable` neither switches the mode nor gets rewritten.
    if (!exists_as_anything(marker) || !exists_as_anything(data_dir)) return std::nullopt;
    probe.stderr_line("[portable] upgrading legacy empty marker to magic string");
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << kPortableMagic;  // a marker that cannot be rewritten still counts
  }

  // A file where the folder must be is as unusable as a folder that cannot be made.
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec || !fs::is_directory(data_dir, ec)) return std::nullopt;
  }

  const fs::path hf_home = data_dir / "huggingface";
  // Comes after the last refusal, so a process that stays in normal mode keeps its HF_HOME. `env`
  // is a reference, so the caller's environment changes although the probe is const.
  probe.env.set("HF_HOME", hf_home.string());
  probe.stderr_line(fmt::format("[portable] data dir: {}", data_dir.string()));
  probe.stderr_line(fmt::format("[portable] Hugging Face home: {}", hf_home.string()));
  return data_dir;
}

void detect_portable_mode() {
  process_folders().portable_dir.init([] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    PortableProbe probe{
        ec ? std::nullopt : std::optional<fs::path>(exe),
        process_environment(),
        [](std::string_view line) {
          // Without a standard error stream the lines are lost; that is not an error.
          std::fwrite(line.data(), 1, line.size(), stderr);
          std::fputc('\n', stderr);
        },
    };
    return decide_portable_mode(probe);
  });
}

// Absent before the detection has run; reading never runs it.
std::optional<fs::path> portable_data_dir() {
  // Folds two kinds of absence into one: the cell not yet written, and a written decision for
  // normal mode.
  return process_folders().portable_dir.get().value_or(std::nullopt);
}

void set_user_hf_home(std::optional<std::string> value) {
  process_folders().hf_home.init([&] { return std::move(value); });
}

std::optional<std::string> user_hf_home() {
  return process_folders().hf_home.get().value_or(std::nullopt);
}

Result<fs::path> roaming_app_data_dir(const Environment& env) {
  return known_folder(env, "APPDATA", "XDG_DATA_HOME", ".local/share");
}

Result<fs::path> local_app_data_dir(const Environment& env) {
  return known_folder(env, "LOCALAPPDATA", "XDG_STATE_HOME", ".local/state");
}

Result<fs::path> resolve_app_data_dir(const std::optional<fs::path>& portable_dir,
                                      const Environment& env) {
  if (portable_dir) return *portable_dir;
  return roaming_app_data_dir(env).map([](fs::path base) { return base / kAppIdentifier; });
}

Result<fs::path> resolve_log_dir(const std::optional<fs::path>& portable_dir,
                                 const Environment& env) {
  if (portable_dir) return *portable_dir / "logs";
  return local_app_data_dir(env).map([](fs::path base) { return base / kAppIdentifier / "logs"; });
}

Result<fs::path> resolve_app_data_dir() {
  return resolve_app_data_dir(portable_data_dir(), process_environment());
}

Result<fs::path> resolve_app_data_dir(const shell::AppHandle& app) {
  return app.paths().app_data_dir;
}

Result<fs::path> resolve_log_dir() {
  return resolve_log_dir(portable_data_dir(), process_environment());
}

Result<fs::path> resolve_log_dir(const shell::AppHandle& app) { return app.paths().app_log_dir; }

std::vector<Error> make_app_folders_private(const std::optional<fs::path>& portable_dir,
                                            const Environment& env) {
  if (portable_dir) return {};
  std::vector<fs::path> dirs;
  // A folder that cannot be resolved is skipped, not reported; with no usable variable the result
  // is empty.
  if (auto roaming = resolve_app_data_dir(std::nullopt, env)) dirs.push_back(*roaming);
  // Goes before the log folder, which lies inside it.
  if (auto local = local_app_data_dir(env)) dirs.push_back(*local / kAppIdentifier);
  if (auto logs = resolve_log_dir(std::nullopt, env)) dirs.push_back(*logs);
  std::vector<Error> failures;
  for (const fs::path& dir : dirs) {
    PrivateDir made = make_private_dir(dir);
    // Making the folder and setting its mode are reported separately, and a failure does not end
    // the loop.
    if (!made.made) failures.push_back(std::move(made.made.error()));
    if (!made.mode) failures.push_back(std::move(made.mode.error()));
  }
  return failures;
}

fs::path settings_store_path(const std::optional<fs::path>& portable_dir) {
  if (portable_dir) return *portable_dir / kSettingsStoreFile;
  return fs::path(kSettingsStoreFile);
}

bool updater_disabled_by_env() {
  auto& cell = process_folders().updater_disabled;
  cell.init([] { return env_flag_is_truthy(kDisableUpdaterVar); });
  // `init` returns only once the value is written, so it can be read here without `get`.
  return cell.value;
}

bool is_portable() { return portable_data_dir().has_value(); }

bool is_update_checks_locked() { return updater_disabled_by_env(); }

}  // namespace noru
