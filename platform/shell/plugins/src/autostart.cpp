/*
 * Turns launch at login on and off by keeping one desktop entry, `autostart/<app_name>.desktop`,
 * under the user's configuration folder. Enabling works out the entry's path, escapes the
 * executable path for the Exec key, creates the folder and swaps the file in whole. Disabling
 * unlinks that file, and the query looks at the file system each time, so the file itself is the
 * only record of the setting. Faults held in `faults_` are looked at first when enabling or
 * disabling and end the call before the disk is touched.
 */
#include "shell/plugins/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace noru::shell {
namespace {

constexpr OnPoison faults_poisoned() { return OnPoison::recover(); }

// The characters for which a desktop entry must quote an Exec argument.
bool needs_quoting(char c) {
  return std::string_view(" \t\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::string entry_text(std::string_view name, std::string_view exec) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n",
      name, exec);
}

// The temporary file sits beside the target because rename replaces a file in one step only within
// a file system. The process id in its name keeps two processes from writing the same one.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = path.string() + fmt::format(".tmp-{}", ::getpid());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail(ErrorKind::Io, "cannot create {}: {}", temp.string(), os_error_text(errno));
  std::string_view rest = bytes;
  int error = 0;
  // write may take only part of the bytes, so the rest is offered again; an interrupted call is
  // simply repeated.
  while (!rest.empty() && error == 0) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Synced before the rename, so that a crash cannot leave the final name on a file whose bytes
  // never reached the disk.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // Closing can report a late write error. The first error is the one kept, and the rename runs
  // only when there was none.
  if (!fd.close() && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(ErrorKind::Io, "cannot write {}: {}", path.string(), os_error_text(error));
  }
  return {};
}

}  // namespace

// Escapes in two layers, and the order matters: Exec quoting first, then the entry's own string
// escaping. The path `/opt/my app/5%$x` becomes `/opt/my app/5%%$x`, then `"/opt/my app/5%%\$x"`,
// and finally `"/opt/my app/5%%\\$x"`.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.empty())
    return fail(ErrorKind::InvalidInput, "no executable path for the autostart entry");
  bool quote = false;
  std::string arg;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // A line break in the path would end the Exec line and start another key.
    if (u < 0x20 || u == 0x7f)
      return fail(ErrorKind::InvalidInput,
                  "the executable path {:?} cannot be put in a desktop entry", path);
    quote = quote || needs_quoting(c);
    if (c == '%') arg += '%';  // a field code otherwise
    arg += c;
  }
  std::string quoted;
  if (quote) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = std::move(arg);
  }
  // The value itself is a string of the entry, where a backslash is written twice.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

AutostartConfig autostart_config_from_environment(const Environment& env) {
  AutostartConfig config;
  const auto xdg = env.get("XDG_CONFIG_HOME");
  const auto home = env.get("HOME");
  // A relative XDG_CONFIG_HOME counts as unset and HOME is tried next.
  if (xdg && std::filesystem::path(*xdg).is_absolute())
    config.config_home = std::filesystem::path(*xdg);
  else if (home && !home->empty()) config.config_home = std::filesystem::path(*home) / ".config";
  std::error_code ec;
  // A failed read leaves the path empty; desktop_exec_value refuses that later, so the failure
  // shows up in enable and not here.
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

Result<std::filesystem::path> Autostart::entry_path() const {
  if (!config_.config_home) return tl::unexpected(config_.config_home.error());
  return *config_.config_home / "autostart" / (config_.app_name + ".desktop");
}

Status Autostart::enable() {
  if (auto fault = faults_.with([](Faults& f) { return f.enable; }, faults_poisoned()))
    return fail(ErrorKind::Io, std::move(*fault));
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  auto exec = desktop_exec_value(config_.executable);
  if (!exec) return tl::unexpected(exec.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return fail(ErrorKind::Io, "cannot create {}: {}", path->parent_path().string(), ec.message());
  return write_file_atomically(*path, entry_text(config_.app_name, *exec));
}

Status Autostart::disable() {
  if (auto fault = faults_.with([](Faults& f) { return f.disable; }, faults_poisoned()))
    return fail(ErrorKind::Io, std::move(*fault));
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  // unlink, not remove: an empty folder in the entry's place is not ours to delete.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return fail(ErrorKind::Io, "cannot remove {}: {}", path->string(), os_error_text(errno));
  return {};
}

bool Autostart::is_enabled() const {
  auto path = entry_path();
  std::error_code ec;
  // A folder in the entry's place, or an error while looking, counts as not enabled.
  return path && std::filesystem::is_regular_file(*path, ec);
}
}  // namespace noru::shell
